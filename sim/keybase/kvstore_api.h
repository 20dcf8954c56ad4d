#pragma once
// `keybase kvstore api`: get, put, del and list against the simulator's key-value store.
#include <string>
#include <vector>

#include "sim/keybase/home.h"

namespace sim {

// `args` are the words after "kvstore api"; returns the exit status.
int runKvstoreApi(const Home& home, const std::vector<std::string>& args);

}  // namespace sim
