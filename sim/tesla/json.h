#pragma once
// Replies keep the key order of Tesla's own, so the state is held in insertion order.
#include <nlohmann/json.hpp>

namespace sim {

using Json = nlohmann::ordered_json;

}  // namespace sim
