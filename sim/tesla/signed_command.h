#pragma once
// The Fleet API's signed_command, answered by the car itself (sim/tesla/car.h), and the control
// request that turns the car's knobs.
#include "sim/tesla/exchange.h"
#include "sim/tesla/json.h"
#include "sim/tesla/world.h"

namespace sim {

// POST /api/1/vehicles/{VIN}/signed_command {"routable_message":"<base64>"} for vehicle `v`
// of account `a`: 200 {"response":"<base64>"} with the car's answer, whatever it says; 408 for a
// car that is not online, 422 for one that does not speak the protocol, 400 for a body that is
// not such an object. What the car made of the request goes into the request's record.
void handleSignedCommand(Exchange& x, Account& a, Vehicle& v);

// POST /sim/car {"vin" (or "id"), "reboot", "clock_skew_s", "refuse_key", "busy",
// "response_encryption"}: replies with the car's protocol state.
void controlCar(Exchange& x, World& w, const Json& body);

}  // namespace sim
