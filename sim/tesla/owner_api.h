#pragma once
// The simulated owner API under /api/1: vehicle list, state reads, wake-up and commands.
#include <string>
#include <string_view>

#include "sim/tesla/exchange.h"
#include "sim/tesla/world.h"

namespace sim {

// `rest` follows "/api/1/".
void handleOwnerApi(Exchange& x, World& w, std::string_view rest);

// The token of an Authorization header "Bearer <token>" (scheme in any case), or empty.
std::string bearerToken(const std::string& header);

}  // namespace sim
