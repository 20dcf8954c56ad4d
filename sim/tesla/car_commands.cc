/*
 * Maps a decoded payload, one function per domain, to a command name and its JSON parameters. It
 * is a plain lookup that keeps no state and carries nothing out. A payload without a counterpart
 * gives nullopt, so callers must test the result before using it.
 */
#include "sim/tesla/car_commands.h"

namespace sim {

namespace vcp = tesla::vcp;

namespace {

CarCommand named(const char* name) {
  CarCommand c;
  c.name = name;
  return c;
}

}  // namespace

std::optional<CarCommand> vcsecCommand(const vcp::UnsignedMessage& message) {
  using Kind = vcp::UnsignedMessage::Kind;
  if (message.kind == Kind::rkeAction) {
    switch (message.rkeAction) {
      case vcp::RkeAction::lock:
        return named("door_lock");
      case vcp::RkeAction::unlock:
        return named("door_unlock");
      case vcp::RkeAction::remoteDrive:
        return named("remote_start_drive");
      default:
        return std::nullopt;
    }
  }
  if (message.kind != Kind::closureMoveRequest) return std::nullopt;
  // Move and open count alike; any other value leaves that closure out. The enumerator's number is
  // the index into closures.
  auto moves = [&](vcp::Closure c) {
    const auto move = message.closures[static_cast<std::size_t>(c)];
    return move == vcp::ClosureMove::move || move == vcp::ClosureMove::open;
  };
  // One closure a request, as the bot sends them.
  const bool rear = moves(vcp::Closure::rearTrunk);
  const bool front = moves(vcp::Closure::frontTrunk);
  // Equal flags mean neither trunk or both, and which_trunk can name just one. Rear true and front
  // false gives "rear"; both true gives nullopt.
  if (rear == front) return std::nullopt;
  CarCommand c = named("actuate_trunk");
  c.params["which_trunk"] = rear ? "rear" : "front";
  return c;
}

std::optional<CarCommand> infotainmentCommand(const vcp::CarServerAction& action) {
  using Kind = vcp::CarServerAction::Kind;
  switch (action.kind) {
    case Kind::honkHorn:
      return named("honk_horn");
    case Kind::flashLights:
      return named("flash_lights");
    case Kind::chargingStart:
      return named("charge_start");
    case Kind::chargingStop:
      return named("charge_stop");
    case Kind::hvacAuto:
      return named(action.hvacPowerOn ? "auto_conditioning_start" : "auto_conditioning_stop");
    case Kind::setTemperatures: {
      CarCommand c = named("set_temps");
      // The cast makes the JSON value a floating-point number whatever the field's own type.
      c.params["driver_temp"] = static_cast<double>(action.driverCelsius);
      c.params["passenger_temp"] = static_cast<double>(action.passengerCelsius);
      return c;
    }
    case Kind::none:
    case Kind::other:
      return std::nullopt;
  }
  // Reached only by a value outside the cases above. Without a default in the switch, a compiler
  // can warn when a new kind lacks a case.
  return std::nullopt;
}

}  // namespace sim
