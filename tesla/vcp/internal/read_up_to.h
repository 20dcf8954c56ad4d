#pragma once
// The whole of a small file, read through its descriptor into a buffer sized from fstat; shared by
// the key files and the CA file. Internal to tesla.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <expected>
#include <span>

namespace tesla::vcp {

// Fills `into` until it is full or the file ends, a read interrupted by a signal being retried: the
// bytes read, or the errno of the read that failed.
inline std::expected<std::size_t, int> readUpTo(int fd, std::span<char> into) {
  std::size_t got = 0;
  while (got < into.size()) {
    const ssize_t n = ::read(fd, into.data() + got, into.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace tesla::vcp
