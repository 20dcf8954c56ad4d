#pragma once
// What a signed command's payload asks of the simulated car, in the terms of the REST command it
// stands for (door_lock, actuate_trunk {"which_trunk":"rear"}, set_temps {…}), so that the
// owner API's rules (vehicle_commands.h) carry it out and /sim/requests shows it.
#include <optional>
#include <string>

#include "sim/tesla/json.h"
#include "tesla/vcp/car_server.h"
#include "tesla/vcp/vcsec.h"

namespace sim {

struct CarCommand {
  std::string name;
  Json params = Json::object();
};

// None for what the simulated car does not do.
std::optional<CarCommand> vcsecCommand(const tesla::vcp::UnsignedMessage& message);
std::optional<CarCommand> infotainmentCommand(const tesla::vcp::CarServerAction& action);

}  // namespace sim
