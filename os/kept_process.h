#pragma once
// A long-lived child that answers requests written to its standard input, one line of output per
// request (`keybase chat api` read on stdin, say). The owner writes a request and reads the
// answer's line within a time limit; when the child ends or hangs, the owner drops it (the
// destructor kills and reaps) and starts another.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "os/child_process.h"
#include "os/environment.h"
#include "os/pipe_poll.h"
#include "os/process.h"

namespace os {

class KeptProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // What one exchange came to.
  struct Answer {
    enum class Kind {
      Line,      // the next line of output, in `line` (without its line feed)
      Ended,     // the child ended (or closed its output) before a whole line: see `status`
      TimedOut,  // no whole line by the deadline; the child still runs
      TooLong,   // the line grew past the limit before its end; the child was killed unread
    };
    Kind kind = Kind::Line;
    std::string line;
    ExitStatus status;      // Ended only
    std::string rest;       // Ended only: output after the last whole line
    std::string errorText;  // what the child wrote on its standard error so far (the tail)
    bool written = false;   // the whole request reached the child's input
  };

  // Starts argv (argv[0] found on PATH, no shell) with a socket as its standard input and pipes
  // for its outputs; `env` (when given) instead of this process's environment. A line of output
  // longer than `maxLine` bytes is refused as it is read (TooLong): no more of it than that is
  // ever held, whatever the child writes.
  [[nodiscard]] static base::Result<KeptProcess> start(const std::vector<std::string>& argv,
                                                       const Environment* env = nullptr,
                                                       std::size_t maxLine = kMaxProcessOutput);

  KeptProcess(KeptProcess&&) noexcept = default;
  KeptProcess& operator=(KeptProcess&&) noexcept = default;
  ~KeptProcess() = default;  // the pipes close, then the child is killed and reaped

  pid_t pid() const { return pipes_.child().pid(); }
  // Requests answered so far (whole lines read).
  std::size_t answered() const { return answered_; }

  // Writes `request` and reads the next whole line of output, both by `deadline`. After TooLong,
  // as after Ended, the process is of no further use.
  Answer exchange(std::string_view request, Clock::time_point deadline);
  // The child's status once it has ended by itself (checked without waiting), else nothing.
  std::optional<ExitStatus> endedAlready();
  // Waits until `deadline` for the child to end on its own, collecting what it still writes;
  // nothing while it still runs.
  std::optional<ExitStatus> waitEnd(Clock::time_point deadline, std::string& out, std::string& err);
  // Ends the child: its input is closed (end of requests), it gets `grace` to exit, then it is
  // killed. Reaped either way.
  ExitStatus close(std::chrono::milliseconds grace);

 private:
  KeptProcess(SpawnedProcess spawned, std::size_t maxLine);

  PipePoll pipes_;
  std::size_t answered_ = 0;
};

}  // namespace os
