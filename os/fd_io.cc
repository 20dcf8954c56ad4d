/*
 * Moves bytes through raw descriptors, retrying calls that a signal interrupted and telling a
 * descriptor that is merely empty from one that is finished.
 */
#include "os/fd_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace os {

ReadOutcome readAvailable(UniqueFd& fd, std::string& into) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      return ReadOutcome::Data;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadOutcome::WouldBlock;
    // End of input (n is 0) and the remaining errors both land here.
    fd.reset();
    return ReadOutcome::Done;
  }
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
