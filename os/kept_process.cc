#include "os/kept_process.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "os/error_text.h"
#include "os/fd_io.h"
#include "os/process.h"

namespace os {

namespace {

using Clock = KeptProcess::Clock;

// Once the child has ended, what is still in its pipes is read, but no longer than this: a
// grandchild holding them open must not hold the owner up.
constexpr auto kDrainAfterExit = std::chrono::milliseconds(200);
// Without a pidfd the child's end is found by asking waitpid this often.
constexpr auto kReapPollInterval = std::chrono::milliseconds(2);
// Of the child's standard error only the tail is kept: it is for error texts.
constexpr std::size_t kErrorTail = 16 << 10;

int pollTimeoutMs(Clock::duration left) {
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, 60'000));
}

}  // namespace

KeptProcess::KeptProcess(SpawnedProcess spawned)
    : child_(std::move(spawned.child)),
      in_(std::move(spawned.stdinFd)),
      out_(std::move(spawned.stdoutFd)),
      err_(std::move(spawned.stderrFd)) {}

base::Result<KeptProcess> KeptProcess::start(const std::vector<std::string>& argv,
                                             const Environment* env) {
  SpawnOptions options;
  options.in = StdinSource::Socket;
  options.env = env;
  auto spawned = spawnProcess(argv, options);
  if (!spawned) return std::unexpected(spawned.error());
  return KeptProcess(std::move(*spawned));
}

void KeptProcess::keepErrorTail() {
  if (errBuffer_.size() > 2 * kErrorTail) errBuffer_.erase(0, errBuffer_.size() - kErrorTail);
}

bool KeptProcess::pump(std::string_view& pending, Clock::time_point until) {
  const bool havePidFd = child_.pidFd() >= 0;
  if (!havePidFd) child_.tryWait();
  if (!out_ && !err_ && !child_.running()) return false;

  pollfd fds[4];
  nfds_t count = 0;
  int inIndex = -1, outIndex = -1, errIndex = -1, childIndex = -1;
  if (in_ && !pending.empty()) {
    inIndex = static_cast<int>(count);
    fds[count++] = {in_.get(), POLLOUT, 0};
  }
  if (out_) {
    outIndex = static_cast<int>(count);
    fds[count++] = {out_.get(), POLLIN, 0};
  }
  if (err_) {
    errIndex = static_cast<int>(count);
    fds[count++] = {err_.get(), POLLIN, 0};
  }
  if (child_.running() && havePidFd) {
    childIndex = static_cast<int>(count);
    fds[count++] = {child_.pidFd(), POLLIN, 0};
  }
  Clock::duration left = until - Clock::now();
  if (!havePidFd) left = std::min<Clock::duration>(left, kReapPollInterval);
  const int ready = ::poll(fds, count, pollTimeoutMs(left));
  if (ready <= 0) return true;  // time or EINTR: the caller decides
  if (inIndex >= 0 && fds[inIndex].revents != 0) {
    while (!pending.empty()) {
      const ssize_t n =
          ::send(in_.get(), pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        pending.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // The child no longer reads its input; how it ends tells the rest.
      in_.reset();
      break;
    }
  }
  if (outIndex >= 0 && fds[outIndex].revents != 0) readAvailable(out_, outBuffer_);
  if (errIndex >= 0 && fds[errIndex].revents != 0) {
    readAvailable(err_, errBuffer_);
    keepErrorTail();
  }
  if (childIndex >= 0 && fds[childIndex].revents != 0) child_.tryWait();
  return true;
}

KeptProcess::Answer KeptProcess::exchange(std::string_view request, Clock::time_point deadline) {
  Answer answer;
  errBuffer_.clear();  // the error text is this request's
  std::string_view pending = in_ ? request : std::string_view();
  const bool couldWrite = static_cast<bool>(in_);
  auto takeLine = [&]() -> bool {
    const auto nl = outBuffer_.find('\n');
    if (nl == std::string::npos) return false;
    answer.kind = Answer::Kind::Line;
    answer.line = outBuffer_.substr(0, nl);
    outBuffer_.erase(0, nl + 1);
    ++answered_;
    return true;
  };
  auto finishAnswer = [&]() -> Answer& {
    answer.written = couldWrite && pending.empty() && static_cast<bool>(in_);
    answer.errorText = errBuffer_;
    return answer;
  };
  for (;;) {
    if (takeLine()) return finishAnswer();
    if (outBuffer_.size() > kMaxProcessOutput) {
      child_.kill();
      child_.wait();
      outBuffer_.clear();
    }
    if (!out_ || !child_.running()) break;
    if (Clock::now() >= deadline) {
      answer.kind = Answer::Kind::TimedOut;
      return finishAnswer();
    }
    if (!pump(pending, deadline)) break;
  }
  // The child has ended or closed its output: take what is left, and how it ended.
  std::string rest;
  std::string err;
  const auto status = waitEnd(std::min(deadline, Clock::now() + kDrainAfterExit), rest, err);
  if (takeLine()) return finishAnswer();
  if (!status) {
    child_.kill();
    child_.wait();
  }
  answer.kind = Answer::Kind::Ended;
  answer.status = *child_.status();
  answer.rest = std::move(outBuffer_);
  outBuffer_.clear();
  return finishAnswer();
}

std::optional<ExitStatus> KeptProcess::endedAlready() {
  if (!child_.running()) return child_.status();
  return child_.tryWait();
}

std::optional<ExitStatus> KeptProcess::waitEnd(Clock::time_point deadline, std::string& out,
                                               std::string& err) {
  std::string_view nothing;
  std::optional<Clock::time_point> endedAt;
  for (;;) {
    if (!endedAt && !child_.running()) endedAt = Clock::now();
    // Done once the child has gone and its pipes are drained, or the drain has taken long enough.
    if (endedAt && (!out_ && !err_)) break;
    const Clock::time_point now = Clock::now();
    Clock::time_point until = deadline;
    if (endedAt) until = std::min(until, *endedAt + kDrainAfterExit);
    if (now >= until) break;
    if (!pump(nothing, until)) break;
  }
  out = outBuffer_;
  err = errBuffer_;
  if (child_.running()) return std::nullopt;
  return child_.status();
}

ExitStatus KeptProcess::close(std::chrono::milliseconds grace) {
  in_.reset();
  std::string out, err;
  if (auto status = waitEnd(Clock::now() + grace, out, err)) return *status;
  child_.kill();
  return child_.wait();
}

}  // namespace os
