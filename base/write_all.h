#pragma once
#include <string_view>

namespace base {

// Writes the whole text to a descriptor, as many write(2) calls as the kernel needs, retrying on
// EINTR. False when a write fails.
bool writeAll(int fd, std::string_view text);

}  // namespace base
