#pragma once
// The default data groups of a simulated vehicle.
#include <string>
#include <string_view>
#include <vector>

#include "sim/tesla/json.h"

namespace sim {

// The data groups the simulator serves, in the order of the vehicle_data rollup's reply.
const std::vector<std::string>& groupNames();
// Tesla's sample content of a group (an empty object for an unknown name).
Json sampleGroup(std::string_view name);

}  // namespace sim
