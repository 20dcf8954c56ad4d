#include "os/process.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>

#include "os/error_text.h"
#include "os/fd_io.h"

namespace os {

namespace {

using Clock = std::chrono::steady_clock;

// Once the child has ended, output still in the pipes is read; but a grandchild that kept the
// pipes open must not hold the call up, so reading stops this long after the child's end.
constexpr auto kDrainAfterExit = std::chrono::milliseconds(200);
// Without a pidfd the end of the child is found by polling waitpid this often.
constexpr auto kReapPollInterval = std::chrono::milliseconds(1);

// Writes what fits; closes the descriptor (end of input for the child) when all is written or
// the child no longer reads.
void writeSome(UniqueFd& fd, std::string_view data, std::size_t& written) {
  while (written < data.size()) {
    const ssize_t n =
        ::send(fd.get(), data.data() + written, data.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // EPIPE or ECONNRESET: the child closed its input early; its exit status tells the rest.
    break;
  }
  fd.reset();
}

int pollTimeoutMs(Clock::duration left) {
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, 60'000));
}

}  // namespace

namespace {

base::Result<ProcessResult> run(const std::vector<std::string>& argv, std::string_view stdinData,
                                std::chrono::milliseconds timeout, const Environment* env) {
  const Clock::time_point deadline = Clock::now() + timeout;
  SpawnOptions options;
  options.in = stdinData.empty() ? StdinSource::Null : StdinSource::Socket;
  options.env = env;
  auto spawned = spawnProcess(argv, options);
  if (!spawned) return std::unexpected(spawned.error());
  ChildProcess& child = spawned->child;
  UniqueFd& in = spawned->stdinFd;
  UniqueFd& out = spawned->stdoutFd;
  UniqueFd& err = spawned->stderrFd;

  ProcessResult result;
  std::size_t written = 0;
  std::optional<Clock::time_point> endedAt;

  const bool havePidFd = child.pidFd() >= 0;
  for (;;) {
    // With a pidfd the poll below reports the child's end; without one, ask on every round.
    if (!endedAt && !havePidFd && child.tryWait()) endedAt = Clock::now();
    if (!out && !err) {
      if (endedAt) break;
      if (!havePidFd) {
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(kReapPollInterval);
        continue;
      }
    }
    const Clock::time_point now = Clock::now();
    Clock::time_point until = deadline;
    if (endedAt) until = std::min(until, *endedAt + kDrainAfterExit);
    if (!endedAt && !havePidFd) until = std::min(until, now + kReapPollInterval);
    if (now >= deadline || (endedAt && now >= until)) break;

    pollfd fds[4];
    nfds_t count = 0;
    int inIndex = -1, outIndex = -1, errIndex = -1, childIndex = -1;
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
    if (!endedAt && havePidFd) {
      childIndex = static_cast<int>(count);
      fds[count++] = {child.pidFd(), POLLIN, 0};
    }
    const int ready = ::poll(fds, count, pollTimeoutMs(until - now));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return base::fail("cannot wait for " + commandLabel(argv) + ": " + errnoText(errno));
    }
    if (ready == 0) continue;  // the loop head decides whether time is up
    if (inIndex >= 0 && fds[inIndex].revents != 0) writeSome(in, stdinData, written);
    if (outIndex >= 0 && fds[outIndex].revents != 0) readAvailable(out, result.stdoutText);
    if (errIndex >= 0 && fds[errIndex].revents != 0) readAvailable(err, result.stderrText);
    if (childIndex >= 0 && fds[childIndex].revents != 0 && child.tryWait()) endedAt = Clock::now();
    if (result.stdoutText.size() + result.stderrText.size() > kMaxProcessOutput) {
      child.kill();
      child.wait();
      return base::fail(commandLabel(argv) + " gave more than " +
                        std::to_string(kMaxProcessOutput >> 20) + " MiB of output");
    }
  }

  if (!endedAt) {
    child.kill();
    child.wait();
    return base::fail(commandLabel(argv) + " did not finish within " + durationText(timeout) +
                      " and was killed");
  }
  result.status = *child.status();
  return result;
}

}  // namespace

base::Result<ProcessResult> runProcess(const std::vector<std::string>& argv,
                                       std::string_view stdinData,
                                       std::chrono::milliseconds timeout) {
  return run(argv, stdinData, timeout, nullptr);
}

base::Result<ProcessResult> runProcess(const std::vector<std::string>& argv,
                                       std::string_view stdinData,
                                       std::chrono::milliseconds timeout, const Environment& env) {
  return run(argv, stdinData, timeout, &env);
}

}  // namespace os
