#pragma once
// The bot's commands as the command protocol carries them: which domain takes each, and the
// payload (a VCSEC UnsignedMessage or a CarServer Action) that is signed and sent.
#include <cstdint>
#include <string>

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
// The serialized payload, ready to sign.
std::string payloadOf(const Command& command);

}  // namespace tesla::vcp
