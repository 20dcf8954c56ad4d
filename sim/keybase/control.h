#pragma once
// `keybase sim ...`: the control interface for tests and the demo (see README.md). Every command
// prints JSON and exits 0, or prints "keybase sim: <error>" on stderr and exits 1.
#include <string>
#include <vector>

#include "sim/keybase/home.h"

namespace sim {

// `args` are the words after "sim"; returns the exit status.
int runControl(const Home& home, const std::vector<std::string>& args);

}  // namespace sim
