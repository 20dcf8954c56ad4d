#pragma once
// Reading a non-blocking descriptor in a poll loop, and writing a whole text to a descriptor.
#include <string>
#include <string_view>

#include "os/unique_fd.h"

namespace os {

enum class ReadOutcome { Data, WouldBlock, Done };

// One read of what is there, appended to `into` (the poll loop comes back for more). Done once
// the descriptor is finished with, at end of input or on an error; it is then closed.
ReadOutcome readAvailable(UniqueFd& fd, std::string& into);

// Writes the whole text to a descriptor, as many write(2) calls as the kernel needs, retrying on
// EINTR. False when a write fails.
bool writeAll(int fd, std::string_view text);

}  // namespace os
