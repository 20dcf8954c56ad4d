#pragma once
// Reading a non-blocking descriptor in a poll loop, reading a small file whole, and writing a
// whole text to a descriptor.
#include <cstddef>
#include <expected>
#include <span>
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

// Fills `into` from a blocking descriptor until it is full or the file ends, a read interrupted by
// a signal being retried: the bytes read, or the errno of the read that failed. For a small file
// read whole into a buffer sized from fstat (a key file, a CA file).
std::expected<std::size_t, int> readUpTo(int fd, std::span<char> into);

// Writes the whole text to a descriptor, as many write(2) calls as the kernel needs, retrying on
// EINTR. False when a write fails.
bool writeAll(int fd, std::string_view text);

}  // namespace os
