#pragma once
// The infotainment domain's messages (Tesla's car_server.proto): the few actions the bot sends
// inside a CarServer.Action, and the car's CarServer.Response. Both directions encode and decode,
// for the client and the simulated car.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tesla::vcp {

struct CarServerAction {
  // VehicleAction's oneof as far as the bot uses it; `other` is any other member.
  enum class Kind : std::uint8_t {
    none,
    honkHorn,
    flashLights,
    chargingStart,
    chargingStop,
    hvacAuto,
    setTemperatures,
    other,
  };
  Kind kind = Kind::none;
  bool hvacPowerOn = false;    // hvacAuto
  float driverCelsius = 0;     // setTemperatures
  float passengerCelsius = 0;  // setTemperatures

  bool operator==(const CarServerAction&) const = default;
};

std::string encode(const CarServerAction& action);
base::Result<CarServerAction> decodeCarServerAction(std::string_view bytes);

struct CarServerResponse {
  bool hasActionStatus = false;
  bool ok = true;      // actionStatus.result is OPERATIONSTATUS_OK
  std::string reason;  // actionStatus.result_reason.plain_text

  bool operator==(const CarServerResponse&) const = default;
};

std::string encode(const CarServerResponse& response);
base::Result<CarServerResponse> decodeCarServerResponse(std::string_view bytes);

}  // namespace tesla::vcp
