#pragma once
// `keybase chat api`: send, reaction, delete, edit, advertisecommands, clearcommands,
// listcommands, list and read against the simulator's state.
#include <string>
#include <vector>

#include "sim/keybase/home.h"

namespace sim {

// `args` are the words after "chat api"; returns the exit status.
int runChatApi(const Home& home, const std::vector<std::string>& args);

// The chat text limit (TextMessageMaxLength), in bytes of UTF-8.
inline constexpr std::size_t kMaxBodyBytes = 10000;

}  // namespace sim
