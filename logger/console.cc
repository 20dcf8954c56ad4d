#include "logger/console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/format.h"
#include "base/time_text.h"
#include "os/fd_io.h"

namespace logger {

Console::Console(int fd, std::chrono::milliseconds bound) : fd_(fd), bound_(bound) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  if (S_ISSOCK(st.st_mode)) {
    // The journal's stream: send() can be told not to wait, call by call.
    kind_ = Kind::Socket;
    return;
  }
  if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) return;  // a file never stalls for long
  // A pipe or terminal: opened again on our own, so that non-blocking writes do not change the
  // descriptor we share with whoever started us and with our children.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  own_ = os::UniqueFd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (own_) {
    fd_ = own_.get();
    kind_ = Kind::NonBlocking;
  }
}

std::size_t Console::writeUntil(std::string_view text,
                                std::chrono::steady_clock::time_point deadline) {
  if (kind_ == Kind::Blocking) return os::writeAll(fd_, text) ? text.size() : 0;
  std::size_t done = 0;
  while (done < text.size()) {
    const char* at = text.data() + done;
    const std::size_t size = text.size() - done;
    const ssize_t n = kind_ == Kind::Socket ? ::send(fd_, at, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                            : ::write(fd_, at, size);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;  // closed or broken: lost
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    pollfd p{fd_, POLLOUT, 0};
    (void)::poll(&p, 1,
                 static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
  }
  return done;
}

void Console::writeLine(std::string_view line) {
  const auto now = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  // Behind a line that waits, a line waits its own bound at most.
  if (!turnFree_.wait_until(lock, now + bound_, [&] { return !writing_; })) {
    ++lost_;
    return;
  }
  writing_ = true;
  // Once the output has stalled, lines only go out while it takes them at once.
  const auto deadline = stalled_ ? now : now + bound_;
  std::string text;
  if (cut_) text += '\n';
  const std::size_t lost = lost_.exchange(0);
  if (lost > 0) {
    text += base::format("[%s] %s log lines were lost: standard output did not take them in time\n",
                         base::logTimeStamp(base::WallTime::now()), std::to_string(lost));
  }
  text += line;
  lock.unlock();
  const std::size_t written = writeUntil(text, deadline);
  lock.lock();
  writing_ = false;
  if (written == text.size()) {
    stalled_ = false;
    cut_ = false;
  } else {
    stalled_ = true;
    // Whatever did not go out is lost: this line, and the notice's count if it was cut.
    const std::size_t lineStart = text.size() - line.size();
    if (written > 0) cut_ = text[written - 1] != '\n';
    lost_ += 1 + (written < lineStart ? lost : 0);
  }
  lock.unlock();
  turnFree_.notify_one();
}

}  // namespace logger
