#pragma once
// A vehicle command as the bot means it, before any API has shaped it into a request. The way
// the client talks to Tesla (tesla/internal/api_flavor.h) turns it into one: a REST path and body
// on the owner API or the Fleet API, and a signed message where the car asks for one.
#include <cstdint>
#include <string>
#include <variant>

namespace tesla {

namespace command {

struct HonkHorn {};
struct FlashLights {};
struct DoorLock {};
struct DoorUnlock {};
struct OpenTrunk {
  std::string which;  // "front" or "rear", passed on as given
};
struct ChargeStart {};
struct ChargeStop {};
struct ClimateOn {};
struct ClimateOff {};
// Whole degrees Celsius.
struct SetTemps {
  std::int64_t driverCelsius = 0;
  std::int64_t passengerCelsius = 0;
};
// The password goes only where the API still asks for it, and never into an error text.
struct RemoteStart {
  std::string password;
};

}  // namespace command

using Command =
    std::variant<command::HonkHorn, command::FlashLights, command::DoorLock, command::DoorUnlock,
                 command::OpenTrunk, command::ChargeStart, command::ChargeStop, command::ClimateOn,
                 command::ClimateOff, command::SetTemps, command::RemoteStart>;

}  // namespace tesla
