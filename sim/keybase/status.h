#pragma once
// `keybase status [-j|--json]` and `keybase whoami [--json]`.
#include <string>
#include <vector>

#include "sim/keybase/home.h"

namespace sim {

// `args` are the words after the subcommand; return the exit status.
int runStatus(const Home& home, const std::vector<std::string>& args);
int runWhoami(const Home& home, const std::vector<std::string>& args);

}  // namespace sim
