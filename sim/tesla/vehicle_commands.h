#pragma once
// What each vehicle command does to the simulated car.
#include <optional>
#include <string>

#include "sim/tesla/http_text.h"
#include "sim/tesla/json.h"
#include "sim/tesla/world.h"

namespace sim {

struct CommandOutcome {
  bool result = true;
  std::string reason;
};

// What the scenario changes in the commands' rules.
struct CommandRules {
  bool remoteStartNeedsPassword = false;
};

// None for a command the simulator does not know. `body` is the request's fields (an object).
std::optional<CommandOutcome> runCommand(const std::string& name, Vehicle& v, const Account& owner,
                                         const TextMap& query, const Json& body,
                                         const CommandRules& rules);

}  // namespace sim
