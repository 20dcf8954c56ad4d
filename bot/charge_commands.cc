#include "bot/charge_commands.h"

#include <string>

#include "bot/reply.h"
#include "bot/vehicle_select.h"

namespace bot {

namespace {

constexpr const char* kStateFailure = "There was an error getting charge state.";

void changeCharge(const Context& ctx, const keybase::ChatMessage& m, bool start) {
  std::optional<SelectedVehicle> v = getVehicle(ctx, m);
  if (!v) return;
  std::optional<tesla::ChargeState> cs =
      readState(ctx, m, v->client.chargeState(v->vehicle), kStateFailure, "charge state", &v->car);
  if (!cs) return;
  const bool clear = clearReplies(ctx);
  if (cs->charging_state == "Disconnected" || cs->fast_charger_brand == "Tesla") {
    if (clear) {
      answer(ctx, m, base::format(replyTexts().notAtHomeCharger, carWords(&v->car).subject),
             "refused: not at an L1/L2 charger", &v->car);
    } else {
      reply(ctx, m, "You must plug in to an L1/L2 charger to use this command.");
    }
    return;
  }
  auto r = start ? v->client.chargeStart(v->vehicle) : v->client.chargeStop(v->vehicle);
  if (!r) {
    reportFailure(ctx, m,
                  start ? "There was an error starting your charge."
                        : "There was an error stopping your charge.",
                  r.error(), {.car = &v->car});
    return;
  }
  if (clear) {
    const ReplyTexts& t = replyTexts();
    answer(ctx, m,
           base::format(start ? t.chargeStarted : t.chargeStopped, carWords(&v->car).object),
           "done", &v->car);
  }
}

}  // namespace

std::string chargeReport(const std::string& displayName, const tesla::ChargeState& cs) {
  // The name stands before the opening fence, so only the figures land in the code block.
  std::string ret = base::format("Status for %+v: ```", displayName);
  // The verb ends at the "v": in "%+vmi" and in "%+vmin" below, the remaining letters are literal
  // units.
  ret += base::format("\nCurrent Charge: %+v (%+vmi)", cs.battery_level, cs.battery_range);
  if (cs.charging_state != "Disconnected") {
    ret += base::format("\nCharging State: %+v", cs.charging_state);
    ret += base::format("\nTime to full: %+vmin", cs.minutes_to_full_charge);
    ret += base::format("\nConnected Cable: %+v", cs.conn_charge_cable);
    if (cs.fast_charger_present) {
      ret += base::format("\nFast Charger: %+v %+v", cs.fast_charger_brand, cs.fast_charger_type);
    }
  }
  // Closes the fence opened in the first line, so further figures belong above it and running text
  // below. The two notes are added even for a disconnected car.
  ret += "```\n";
  if (cs.battery_heater_on) ret += "The battery heater is on. ";
  if (cs.charge_port_door_open) ret += "The charge port is open. ";
  return ret;
}

void chargeStatus(const Context& ctx, keybase::ChatMessage m) {
  std::optional<SelectedVehicle> v = getVehicle(ctx, m);
  if (!v) return;
  std::optional<tesla::ChargeState> cs =
      readState(ctx, m, v->client.chargeState(v->vehicle), kStateFailure, "charge state", &v->car);
  if (!cs) return;
  replyText(ctx, m, chargeReport(v->vehicle.display_name, *cs));
  audit(ctx, m, &v->car, "done");
}

void startCharge(const Context& ctx, keybase::ChatMessage m) {
  changeCharge(ctx, m, true);
}
void stopCharge(const Context& ctx, keybase::ChatMessage m) {
  changeCharge(ctx, m, false);
}

}  // namespace bot
