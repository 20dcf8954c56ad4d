#include "os/fd_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace os {

ReadOutcome readAvailable(UniqueFd& fd, std::string& into, std::size_t most) {
  char buffer[kReadChunk];
  const std::size_t size = std::clamp<std::size_t>(most, 1, sizeof buffer);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, size);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      return ReadOutcome::Data;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadOutcome::WouldBlock;
    fd.reset();
    return ReadOutcome::Done;
  }
}

std::expected<std::size_t, int> readUpTo(int fd, std::span<char> into) {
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

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // After a short write, say 3 of 10 bytes, the next pass sends the other 7.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace os
