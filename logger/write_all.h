#pragma once
#include <string_view>

namespace logger {

// Writes the whole text with as few write(2) calls as the kernel allows, retrying on EINTR.
// Returns false when a write fails.
bool writeAll(int fd, std::string_view text);

}  // namespace logger
