#include "bot/vehicle_select.h"

#include <string>

#include "base/words.h"
#include "bot/car_waking.h"
#include "bot/reply.h"
#include "bot/store.h"

namespace bot {

namespace {

constexpr const char* kListFailure = "There was an error listing vehicles.";

}  // namespace

std::optional<SelectedVehicle> getVehicle(const Context& ctx, const keybase::ChatMessage& m) {
  std::optional<tesla::TeslaClient> client = getTeslaClient(ctx, m);
  if (!client) return std::nullopt;
  const std::vector<std::string> parts = base::splitWords(m.Content.Text->Body);
  const WakeClock::TimePoint listedAt = listingTime(ctx);
  auto vehicles = client->vehicles();
  if (!vehicles) {
    reportFailure(ctx, m, kListFailure, vehicles.error());
    return std::nullopt;
  }
  if (vehicles->empty()) {
    reply(ctx, m, "Your Tesla account has no vehicles.");
    return std::nullopt;
  }
  const tesla::TeslaVehicle* choice = &vehicles->front();
  if (parts.size() == 2) {
    // Every vehicle is tried, so the last one that matches wins.
    for (const tesla::TeslaVehicle& v : *vehicles) {
      if (parts[1] == v.vin || parts[1] == v.display_name) choice = &v;
    }
  }
  // Every command and report reaches its car through this client.
  wakeWhenAsleep(ctx, m, *client, listedAt);
  return SelectedVehicle{std::move(*client), *choice};
}

void listVehicles(const Context& ctx, keybase::ChatMessage m) {
  std::optional<tesla::TeslaClient> client = getTeslaClient(ctx, m);
  if (!client) return;
  auto vehicles = client->vehicles();
  if (!vehicles) {
    reportFailure(ctx, m, kListFailure, vehicles.error());
    return;
  }
  std::string ret = "Detected vehicles for account: ```";
  for (const tesla::TeslaVehicle& v : *vehicles) {
    ret += base::format("VIN: %s\n", v.vin);
    ret += base::format("Name: %s\n\n", v.display_name);
  }
  ret += "```";
  replyText(ctx, m, ret);
}

}  // namespace bot
