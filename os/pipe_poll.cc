#include "os/pipe_poll.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "os/fd_io.h"

namespace os {

namespace {

using Clock = PipePoll::Clock;

// poll(2)'s time-out for a wait until `until`: rounded up, so the wait never ends early, and
// -1 (no time-out) for a deadline that never comes.
int pollTimeoutMs(Clock::time_point until, Clock::time_point now) {
  if (until == PipePoll::kNoDeadline) return -1;
  if (until <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return static_cast<int>(std::min<long long>(ms, 60'000));
}

}  // namespace

PipePoll::PipePoll(SpawnedProcess spawned, int wake)
    : child_(std::move(spawned.child)),
      in_(std::move(spawned.stdinFd)),
      outFd_(std::move(spawned.stdoutFd)),
      errFd_(std::move(spawned.stderrFd)),
      wake_(wake) {}

void PipePoll::closeInput() {
  in_.reset();
  pending_ = {};
}

void PipePoll::write(std::string_view text, bool thenClose) {
  pending_ = in_ ? text : std::string_view();
  closeWhenWritten_ = thenClose;
  if (pending_.empty() && thenClose) closeInput();
}

void PipePoll::writePending() {
  while (!pending_.empty()) {
    // The input is a socket: MSG_NOSIGNAL turns a child that has gone into EPIPE, not a SIGPIPE
    // that would end this process, and MSG_DONTWAIT keeps a full socket from blocking the loop.
    const ssize_t n =
        ::send(in_.get(), pending_.data(), pending_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      pending_.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // The child no longer reads its input; how it ends tells the rest.
    closeInput();
    return;
  }
  if (closeWhenWritten_) closeInput();
}

ReadOutcome PipePoll::readOutput() {
  if (!outFd_ || outputFull()) return ReadOutcome::WouldBlock;
  // No more than fits under the limit, one byte past it included: that byte tells a full
  // buffer from one whose line ends right at the limit.
  const std::size_t room = outLimit_ - outText_.size();
  return readAvailable(outFd_, outText_, room < kReadChunk ? room + 1 : kReadChunk);
}

ReadOutcome PipePoll::readError() {
  if (!errFd_) return ReadOutcome::Done;
  const ReadOutcome outcome = readAvailable(errFd_, errText_);
  if (errText_.size() / 2 > errTail_) errText_.erase(0, errText_.size() - errTail_);
  return outcome;
}

PipePoll::Wake PipePoll::pump(Clock::time_point until) {
  for (;;) {
    if (woken_) return Wake::Woken;
    // Without a pidfd nothing signals the child's end, so it is asked on every round.
    const bool askingChild = child_.running() && child_.pidFd() < 0;
    if (askingChild && child_.tryWait()) return Wake::Progress;

    pollfd fds[5];
    nfds_t count = 0;
    auto watch = [&](int fd, short events) {
      fds[count] = {fd, events, 0};
      return static_cast<int>(count++);
    };
    const int wakeAt = wake_ >= 0 ? watch(wake_, POLLIN) : -1;
    const int inAt = in_ && !pending_.empty() ? watch(in_.get(), POLLOUT) : -1;
    const int outAt = outFd_ && !outputFull() ? watch(outFd_.get(), POLLIN) : -1;
    const int errAt = errFd_ ? watch(errFd_.get(), POLLIN) : -1;
    const bool watchingChild = child_.running() && child_.pidFd() >= 0;
    const int childAt = watchingChild ? watch(child_.pidFd(), POLLIN) : -1;
    if (inAt < 0 && outAt < 0 && errAt < 0 && !watchingChild && !askingChild) return Wake::Idle;

    const Clock::time_point now = Clock::now();
    Clock::time_point wakeUp = until;
    if (askingChild && until - now > reapInterval_) wakeUp = now + reapInterval_;
    const int ready = ::poll(fds, count, pollTimeoutMs(wakeUp, now));
    if (ready < 0) {
      if (errno == EINTR) {
        if (Clock::now() >= until) return Wake::TimeUp;
        continue;
      }
      // Not expected with valid descriptors: give up on the pipes rather than spin.
      pollError_ = errno;
      closeInput();
      closeOutput();
      closeError();
      return Wake::Failed;
    }
    if (ready == 0) {
      if (askingChild) {
        if (child_.tryWait()) return Wake::Progress;
        reapInterval_ = std::min<Clock::duration>(2 * reapInterval_, kMaxReapInterval);
      }
      if (Clock::now() >= until) return Wake::TimeUp;
      continue;
    }
    if (wakeAt >= 0 && fds[wakeAt].revents != 0) {
      woken_ = true;
      return Wake::Woken;
    }
    if (inAt >= 0 && fds[inAt].revents != 0) writePending();
    if (outAt >= 0 && fds[outAt].revents != 0) readOutput();
    if (errAt >= 0 && fds[errAt].revents != 0) readError();
    if (childAt >= 0 && fds[childAt].revents != 0) child_.tryWait();
    if (askingChild) child_.tryWait();
    reapInterval_ = kFirstReapInterval;
    return Wake::Progress;
  }
}

std::optional<ExitStatus> PipePoll::waitEnd(Clock::time_point deadline,
                                            const std::function<bool()>& stop) {
  std::optional<Clock::time_point> endedAt;
  for (;;) {
    if (!endedAt && !child_.running()) endedAt = Clock::now();
    // Done once the child has gone and its pipes are drained, or the drain has taken long enough.
    if (endedAt && !outFd_ && !errFd_) break;
    Clock::time_point until = deadline;
    if (endedAt) until = std::min(until, *endedAt + kDrainAfterExit);
    if (Clock::now() >= until) break;
    const Wake wake = pump(until);
    if (stop && stop()) break;
    if (wake == Wake::Idle || wake == Wake::Woken || wake == Wake::Failed) break;
  }
  if (child_.running()) return std::nullopt;
  return child_.status();
}

void PipePoll::readNow(int outReads, int errReads) {
  for (int i = 0; i < outReads; ++i) {
    if (readOutput() != ReadOutcome::Data) break;
  }
  for (int i = 0; i < errReads; ++i) {
    if (readError() != ReadOutcome::Data) break;
  }
}

}  // namespace os
