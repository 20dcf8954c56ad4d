#pragma once
// The one wait over a started child's pipes. A PipePoll owns the child and the parent's ends of
// its pipes; each pump() is one poll(2) that lasts until something happens or a deadline passes:
// the text queued for the child's input is written as the child takes it, what its outputs give
// is appended to a buffer each, and the child's end is noticed through its pidfd. Without a pidfd
// (old kernels) waitpid is asked at growing intervals instead, so no wait turns into a busy loop.
#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "os/child_process.h"
#include "os/fd_io.h"
#include "os/unique_fd.h"

namespace os {

class PipePoll {
 public:
  using Clock = std::chrono::steady_clock;
  // A deadline that never comes.
  static constexpr Clock::time_point kNoDeadline = Clock::time_point::max();
  // Once the child has ended, what is still in its pipes is read for at most this long: a
  // grandchild holding them open must not hold the caller up.
  static constexpr std::chrono::milliseconds kDrainAfterExit{200};

  // What one pump() came to.
  enum class Wake {
    Progress,  // something was written or read, or the child was reaped
    TimeUp,    // nothing happened by the deadline
    Woken,     // the wake descriptor is readable: this and every later pump() ends at once
    Idle,      // nothing left to wait for: no input queued, outputs closed (or full), child reaped
    Failed,    // poll(2) itself failed (see pollError()); the pipes are let go
  };

  PipePoll() = default;
  // `wake`, when not -1, is a descriptor another thread makes readable (an eventfd, say) to end
  // the waits; it is not owned and must outlive this object.
  explicit PipePoll(SpawnedProcess spawned, int wake = -1);
  PipePoll(PipePoll&&) noexcept = default;
  PipePoll& operator=(PipePoll&&) noexcept = default;
  PipePoll(const PipePoll&) = delete;
  PipePoll& operator=(const PipePoll&) = delete;
  ~PipePoll() = default;  // the pipes close, then the child is killed and reaped

  ChildProcess& child() { return child_; }
  const ChildProcess& child() const { return child_; }

  bool inputOpen() const { return in_.valid(); }
  bool outputOpen() const { return outFd_.valid(); }
  bool errorOpen() const { return errFd_.valid(); }
  // Closing the input is the end of input for the child (what is queued is dropped); closing an
  // output stops reading it, so the child gets EPIPE (or SIGPIPE) when it writes there.
  void closeInput();
  void closeOutput() { outFd_.reset(); }
  void closeError() { errFd_.reset(); }

  // Queues `text` for the child's input in place of whatever was queued; it must stay alive until
  // pendingInput() is 0 or write() is called again. With `thenClose` the input is closed once all
  // of it is written. A child that stops reading has its input closed and the rest dropped.
  void write(std::string_view text, bool thenClose = false);
  std::size_t pendingInput() const { return pending_.size(); }

  // What the child wrote so far; the caller takes from these as it likes.
  std::string& out() { return outText_; }
  std::string& err() { return errText_; }

  // Standard output is read into out() up to `bytes` + 1 bytes and no further: past `bytes`
  // (outputFull()) the pipe is left unread until the caller takes text away.
  void limitOutput(std::size_t bytes) { outLimit_ = bytes; }
  bool outputFull() const { return outText_.size() > outLimit_; }
  // Of standard error only the last `bytes` are kept (trimmed once err() holds twice that).
  void keepErrorTail(std::size_t bytes) { errTail_ = bytes; }

  // One wait, until a descriptor is ready, the child ends, the wake descriptor is readable, or
  // `until` (which may have passed: then only what is ready at once is taken).
  Wake pump(Clock::time_point until);

  // pump() until `done()` (asked before the first wait and after each) holds, `until` passes, or a
  // pump() makes no progress. Gives done()'s last answer.
  template <class Done>
  bool pumpUntil(Clock::time_point until, Done&& done) {
    for (;;) {
      if (done()) return true;
      if (pump(until) != Wake::Progress || Clock::now() >= until) return done();
    }
  }

  // Waits until `deadline` for the child to end, reading its outputs, and then for both outputs to
  // close, for at most kDrainAfterExit after the end. `stop`, when given and true after a wait,
  // ends it early. The child's status, or nothing while it still runs.
  std::optional<ExitStatus> waitEnd(Clock::time_point deadline,
                                    const std::function<bool()>& stop = {});

  // Takes what the outputs hold right now, without waiting: at most `outReads` reads of standard
  // output and `errReads` of standard error.
  void readNow(int outReads, int errReads);

  bool woken() const { return woken_; }
  // The errno of a failed poll(2); 0 while none has failed.
  int pollError() const { return pollError_; }

 private:
  void writePending();
  ReadOutcome readOutput();
  ReadOutcome readError();

  // Without a pidfd the child's end is asked after this long, then after twice as long each
  // time nothing else happened, up to the ceiling.
  static constexpr std::chrono::milliseconds kFirstReapInterval{1};
  static constexpr std::chrono::milliseconds kMaxReapInterval{64};

  // Declared first so it is destroyed last: the pipes close before the child is killed.
  ChildProcess child_;
  UniqueFd in_;
  UniqueFd outFd_;
  UniqueFd errFd_;
  int wake_ = -1;
  std::string_view pending_;
  bool closeWhenWritten_ = false;
  std::string outText_;
  std::string errText_;
  std::size_t outLimit_ = std::numeric_limits<std::size_t>::max();
  std::size_t errTail_ = std::numeric_limits<std::size_t>::max();
  Clock::duration reapInterval_ = kFirstReapInterval;
  bool woken_ = false;
  int pollError_ = 0;
};

}  // namespace os
