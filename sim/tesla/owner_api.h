#pragma once
// The simulated owner API under /api/1: vehicle list, state reads, wake-up and commands.
#include <string_view>

#include "sim/tesla/exchange.h"
#include "sim/tesla/world.h"

namespace sim {

// `rest` follows "/api/1/".
void handleOwnerApi(Exchange& x, World& w, std::string_view rest);

}  // namespace sim
