#pragma once
// Reading a non-blocking descriptor in a poll loop.
#include <string>

#include "keybase/unique_fd.h"

namespace keybase {

enum class ReadOutcome { Data, WouldBlock, Done };

// One read of what is there, appended to `into` (the poll loop comes back for more). Done once
// the descriptor is finished with, at end of input or on an error; it is then closed.
ReadOutcome readAvailable(UniqueFd& fd, std::string& into);

}  // namespace keybase
