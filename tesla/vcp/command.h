#pragma once
// The bot's commands as the command protocol carries them: which domain takes each, and the
// payload (a VCSEC UnsignedMessage or a CarServer Action) that is signed and sent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tesla/vcp/messages.h"

namespace tesla::vcp {

enum class CommandKind : std::uint8_t {
  // The vehicle security domain (VCSEC)
  lock,
  unlock,
  openFrontTrunk,
  actuateRearTrunk,  // opens or closes it, as the REST actuate_trunk does
  remoteStart,
  // Infotainment
  honkHorn,
  flashLights,
  chargeStart,
  chargeStop,
  climateOn,
  climateOff,
  setTemperatures,
};

struct Command {
  CommandKind kind = CommandKind::honkHorn;
  float driverCelsius = 0;     // setTemperatures
  float passengerCelsius = 0;  // setTemperatures
};

Domain domainOf(CommandKind kind);

// The command an owner-API REST name stands for: door_lock, door_unlock, actuate_trunk and
// trunk_open (with `whichTrunk` "front" or "rear"), remote_start_drive, honk_horn, flash_lights,
// charge_start, charge_stop, auto_conditioning_start and _stop, set_temps (with the two
// temperatures in °C). None for any other name, or another trunk.
std::optional<Command> commandForRestName(std::string_view name, std::string_view whichTrunk = {},
                                          float driverCelsius = 0, float passengerCelsius = 0);
// The serialized payload, ready to sign.
std::string payloadOf(const Command& command);

}  // namespace tesla::vcp
