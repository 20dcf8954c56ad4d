/*
 * Maps owner-API REST names to commands, and commands to the domain that takes them and the bytes
 * to sign. A caller gets a Command from commandForRestName, then asks domainOf and payloadOf about
 * it, and those two have to agree: the five vehicle security kinds are encoded as an
 * UnsignedMessage, the others as a CarServerAction. A new kind needs a look at both switches.
 */
#include "tesla/vcp/command.h"

#include "tesla/vcp/car_server.h"
#include "tesla/vcp/vcsec.h"

namespace tesla::vcp {

namespace {

std::string rke(RkeAction action) {
  UnsignedMessage m;
  m.kind = UnsignedMessage::Kind::rkeAction;
  m.rkeAction = action;
  return encode(m);
}

std::string closure(Closure which) {
  UnsignedMessage m;
  m.kind = UnsignedMessage::Kind::closureMoveRequest;
  // The enum's value is the index into `closures`; the other entries keep their defaults.
  m.closures[static_cast<std::size_t>(which)] = ClosureMove::move;
  return encode(m);
}

// For kinds without parameters. Climate and temperatures have their own code, since here they
// would go out as power off and 0 °C.
std::string action(CarServerAction::Kind kind) {
  CarServerAction a;
  a.kind = kind;
  return encode(a);
}

std::string hvac(bool on) {
  CarServerAction a;
  a.kind = CarServerAction::Kind::hvacAuto;
  a.hvacPowerOn = on;
  return encode(a);
}

}  // namespace

Domain domainOf(CommandKind kind) {
  switch (kind) {
    case CommandKind::lock:
    case CommandKind::unlock:
    case CommandKind::openFrontTrunk:
    case CommandKind::actuateRearTrunk:
    case CommandKind::remoteStart:
      return Domain::vehicleSecurity;
    // A new security kind without a case above would land here and be sent to infotainment with a
    // VCSEC payload.
    default:
      return Domain::infotainment;
  }
}

std::optional<Command> commandForRestName(std::string_view name, std::string_view whichTrunk,
                                          float driverCelsius, float passengerCelsius) {
  static constexpr struct {
    std::string_view name;
    CommandKind kind;
  } kPlain[] = {
      {"door_lock", CommandKind::lock},
      {"door_unlock", CommandKind::unlock},
      {"remote_start_drive", CommandKind::remoteStart},
      {"honk_horn", CommandKind::honkHorn},
      {"flash_lights", CommandKind::flashLights},
      {"charge_start", CommandKind::chargeStart},
      {"charge_stop", CommandKind::chargeStop},
      {"auto_conditioning_start", CommandKind::climateOn},
      {"auto_conditioning_stop", CommandKind::climateOff},
  };
  // The match is exact, case included.
  for (const auto& entry : kPlain) {
    if (entry.name == name) return Command{.kind = entry.kind};
  }
  if (name == "actuate_trunk" || name == "trunk_open") {
    if (whichTrunk == "front") return Command{.kind = CommandKind::openFrontTrunk};
    if (whichTrunk == "rear") return Command{.kind = CommandKind::actuateRearTrunk};
    // An unnamed or unknown trunk gives no command rather than a guess at which one to open.
    return std::nullopt;
  }
  if (name == "set_temps") {
    // Only this name uses the temperature arguments; for the others they are ignored.
    return Command{.kind = CommandKind::setTemperatures,
                   .driverCelsius = driverCelsius,
                   .passengerCelsius = passengerCelsius};
  }
  return std::nullopt;
}

// For example, "auto_conditioning_stop" became climateOff, which gives an hvacAuto action with
// hvacPowerOn false.
std::string payloadOf(const Command& command) {
  switch (command.kind) {
    case CommandKind::lock:
      return rke(RkeAction::lock);
    case CommandKind::unlock:
      return rke(RkeAction::unlock);
    case CommandKind::openFrontTrunk:
      return closure(Closure::frontTrunk);
    case CommandKind::actuateRearTrunk:
      return closure(Closure::rearTrunk);
    case CommandKind::remoteStart:
      return rke(RkeAction::remoteDrive);
    case CommandKind::honkHorn:
      return action(CarServerAction::Kind::honkHorn);
    case CommandKind::flashLights:
      return action(CarServerAction::Kind::flashLights);
    case CommandKind::chargeStart:
      return action(CarServerAction::Kind::chargingStart);
    case CommandKind::chargeStop:
      return action(CarServerAction::Kind::chargingStop);
    case CommandKind::climateOn:
      return hvac(true);
    case CommandKind::climateOff:
      return hvac(false);
    case CommandKind::setTemperatures: {
      CarServerAction a;
      a.kind = CarServerAction::Kind::setTemperatures;
      a.driverCelsius = command.driverCelsius;
      a.passengerCelsius = command.passengerCelsius;
      return encode(a);
    }
  }
  // Every enumerator returns above, so only a value outside the enum gets here. Leaving out a
  // default lets the compiler warn of a kind without a case.
  return {};
}

}  // namespace tesla::vcp
