/*
 * Starts a child process and talks to it through its stdin, stdout and stderr, with time limits on
 * reading its output and awaiting its exit. A test can go step by step with write, readLine, wait
 * and stderrText, where stdout read beyond the current line stays in a buffer for the next call.
 * Or it can call communicate, which serves all three descriptors at once, takes over that buffer
 * and closes stdin, so nothing can be written afterwards. run does without a Child and leaves a
 * complete run to os::runProcess.
 */
#include "sim_child.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "os/fd_io.h"
#include "os/process.h"

namespace simtest {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.4 ms left becomes 1 and not an early 0. A passed deadline gives 0, because poll
// takes a negative time as "wait for ever". One wait is at most 60 seconds, even if the deadline
// is further off.
int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
}

// Waits up to `ms` for the descriptor to be readable (or at its end); false on time-out.
bool readable(const os::UniqueFd& fd, int ms) {
  pollfd ready{fd.get(), POLLIN, 0};
  int n;
  do {
    n = ::poll(&ready, 1, ms);
  } while (n < 0 && errno == EINTR);
  // poll also reports a hang-up, so the end of the stream counts as readable and the next read can
  // find it.
  return n > 0;
}

}  // namespace

os::Environment simEnvironment(const std::optional<std::string>& home) {
  return os::Environment({{"KEYBASE_SIM_HOME", home}});
}

Child::Child(const std::vector<std::string>& argv, const std::optional<std::string>& home) {
  const os::Environment env = simEnvironment(home);
  os::SpawnOptions options;
  // A socket and not a pipe, because the send() calls below, with their flags, work only on
  // sockets.
  options.in = os::StdinSource::Socket;
  options.env = &env;
  auto spawned = os::spawnProcess(argv, options);
  if (!spawned) throw std::runtime_error(spawned.error().message);
  process_ = std::move(*spawned);
}

void Child::write(std::string_view text) {
  // A blocking send; MSG_NOSIGNAL turns a child that is gone into an error, not a SIGPIPE.
  while (!text.empty() && process_.stdinFd) {
    const ssize_t n = ::send(process_.stdinFd.get(), text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;  // the child is gone; its exit status tells the rest
    // send may take only part of the text; the loop goes on with the rest.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Child::closeStdin() {
  process_.stdinFd.reset();
}

void Child::closeStdout() {
  process_.stdoutFd.reset();
}

std::optional<std::string> Child::readLine(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // The buffer comes before the descriptor, since one read can bring several lines: with
    // "a\nb\n" this call returns "a" and the next one "b" without waiting. Text without a newline
    // stays in the buffer and is not returned.
    if (auto newline = outBuffer_.find('\n'); newline != std::string::npos) {
      std::string line = outBuffer_.substr(0, newline);
      outBuffer_.erase(0, newline + 1);
      return line;
    }
    if (!process_.stdoutFd) return std::nullopt;
    if (!readable(process_.stdoutFd, remainingMs(deadline))) return std::nullopt;
    os::readAvailable(process_.stdoutFd, outBuffer_);
  }
}

std::optional<int> Child::wait(std::chrono::milliseconds limit) {
  const auto status = process_.child.waitFor(limit);
  if (!status) return std::nullopt;
  return status->shellStatus();
}

std::string Child::stderrText() {
  std::string text;
  // Looked up before reading. If the child ends just after this, the call returns what is there
  // and a later call gets the rest.
  const bool ended = !process_.child.running() || process_.child.tryWait().has_value();
  while (process_.stderrFd) {
    // Once the child has ended, everything up to the end; before, only what is there now.
    if (ended && !readable(process_.stderrFd, -1)) break;
    if (os::readAvailable(process_.stderrFd, text) == os::ReadOutcome::WouldBlock) break;
  }
  return text;
}

Finished Child::communicate(std::string_view input, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  Finished finished;
  if (input.empty()) closeStdin();
  std::size_t written = 0;
  os::UniqueFd& in = process_.stdinFd;
  os::UniqueFd& out = process_.stdoutFd;
  os::UniqueFd& err = process_.stderrFd;
  // Goes on until both outputs are at their end, even if the child never read all of its input.
  while (out || err) {
    pollfd fds[3];
    nfds_t count = 0;
    // Only open descriptors are polled, so positions shift: with stdin closed, stdout is at 0 and
    // stderr at 1. An index of -1 means not polled in this round.
    int inIndex = -1, outIndex = -1, errIndex = -1;
    if (in) {
      inIndex = static_cast<int>(count);
      fds[count++] = {in.get(), POLLOUT, 0};
    }
    if (out) {
      outIndex = static_cast<int>(count);
      fds[count++] = {out.get(), POLLIN, 0};
    }
    if (err) {
      errIndex = static_cast<int>(count);
      fds[count++] = {err.get(), POLLIN, 0};
    }
    const int n = ::poll(fds, count, remainingMs(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // out of time: the destructor kills the child
    if (inIndex >= 0 && fds[inIndex].revents != 0) {
      // Non-blocking, so a child busy writing its output never deadlocks against our input.
      const ssize_t w = ::send(in.get(), input.data() + written, input.size() - written,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w > 0) written += static_cast<std::size_t>(w);
      // After a real send error the input counts as fully written, so stdin is closed below and
      // poll does not keep reporting it.
      if (w < 0 && errno != EINTR && errno != EAGAIN) written = input.size();
      if (written >= input.size()) closeStdin();
    }
    if (outIndex >= 0 && fds[outIndex].revents != 0) os::readAvailable(out, finished.out);
    if (errIndex >= 0 && fds[errIndex].revents != 0) os::readAvailable(err, finished.err);
  }
  closeStdin();
  // What readLine had left in the buffer was written earlier, so it goes in front.
  finished.out = outBuffer_ + finished.out;
  outBuffer_.clear();
  // Shares the deadline of the loop above. After a time-out 0 ms are left, and a child still
  // running gives -1.
  finished.status = wait(std::chrono::milliseconds(remainingMs(deadline))).value_or(-1);
  return finished;
}

Finished run(const std::string& program, const std::vector<std::string>& args,
             const std::optional<std::string>& home, std::string_view input,
             std::chrono::milliseconds limit) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  Finished finished;
  auto r = os::runProcess(argv, input, limit, simEnvironment(home));
  if (!r) {
    // If the program could not be run, status stays at -1 and err holds the runner's message, not
    // the child's stderr.
    finished.err = r.error().message;
    return finished;
  }
  finished.status = r->status.shellStatus();
  finished.out = std::move(r->stdoutText);
  finished.err = std::move(r->stderrText);
  return finished;
}

}  // namespace simtest
