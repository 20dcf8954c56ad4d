#pragma once
// The simulated owner API under /api/1: vehicle list, state reads, wake-up and commands.
#include <string>
#include <string_view>
#include <vector>

#include "sim/tesla/exchange.h"
#include "sim/tesla/world.h"

namespace sim {

// `rest` follows "/api/1/".
void handleOwnerApi(Exchange& x, World& w, std::string_view rest);

// The token of an Authorization header "Bearer <token>" (scheme in any case), or empty.
std::string bearerToken(const std::string& header);

// The segments of a path between its slashes.
std::vector<std::string_view> splitPath(std::string_view rest);

// An owner-API error reply: {"response":null,"error":ERROR,"error_description":""}.
void apiError(Exchange& x, int status, const std::string& error);

// Tesla's answer for an account it has paused for exceeding its limits (Account::exceededLimit):
// 403 {"error":"account disabled: EXCEEDED_LIMIT"}, no Retry-After.
void exceededLimit(Exchange& x);

}  // namespace sim
