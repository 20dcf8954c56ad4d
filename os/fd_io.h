#pragma once
// Reading a non-blocking descriptor in a poll loop, and writing a whole text to a descriptor.
#include <cstddef>
#include <string>
#include <string_view>

#include "os/unique_fd.h"

namespace os {

enum class ReadOutcome { Data, WouldBlock, Done };

// The most one readAvailable takes.
inline constexpr std::size_t kReadChunk = 65536;

// One read of what is there, at most `most` bytes (1 to kReadChunk), appended to `into` (the poll
// loop comes back for more). Done once the descriptor is finished with, at end of input or on an
// error; it is then closed.
ReadOutcome readAvailable(UniqueFd& fd, std::string& into, std::size_t most = kReadChunk);

// Writes the whole text to a descriptor, as many write(2) calls as the kernel needs, retrying on
// EINTR. False when a write fails.
bool writeAll(int fd, std::string_view text);

}  // namespace os
