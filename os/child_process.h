#pragma once
// Starting a program as a child process, and the one owner of that child until it is reaped.
//
// Children are started with posix_spawnp from an argument vector, never through a shell. Every
// descriptor this file creates is close-on-exec from birth and the child closes everything above
// 2 before it runs, so a child started on one thread never inherits another thread's pipes.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "os/environment.h"
#include "os/unique_fd.h"

namespace os {

// How a child ended: its exit code, or the signal that killed it.
struct ExitStatus {
  int code = 0;    // meaningful when signal == 0; -1 when the status could not be read
  int signal = 0;  // the terminating signal, or 0 when the child exited

  bool success() const { return signal == 0 && code == 0; }
  // "exited with status 2", "was killed by signal 9 (SIGKILL)".
  std::string describe() const;
  // The status as a shell reports it: the exit code, or 128 + the signal.
  int shellStatus() const { return signal != 0 ? 128 + signal : code; }
};

// Owns a started child: move-only; the destructor kills (SIGKILL) and reaps a child that was not
// reaped yet, so no child outlives its owner and none is left a zombie.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(pid_t pid, UniqueFd pidFd) : pid_(pid), pidFd_(std::move(pidFd)) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !status_; }
  // Readable once the child has ended; -1 when the kernel gave no pidfd (then callers poll).
  int pidFd() const { return pidFd_.get(); }
  const std::optional<ExitStatus>& status() const { return status_; }

  // Reaps the child if it has ended. Returns its status, or nothing while it still runs.
  std::optional<ExitStatus> tryWait();
  // Blocks until the child has ended (EINTR retried).
  ExitStatus wait();
  // Waits up to `limit` for the child to end and reaps it; nothing while it still runs. Without a
  // child (none started, or reaped already) it gives at once what wait() gives.
  std::optional<ExitStatus> waitFor(std::chrono::milliseconds limit);
  // SIGKILL to a child not yet reaped; reaping is still up to wait().
  void kill();
  // Asks the child to end (SIGTERM, after a SIGCONT in case it is stopped), kills it if it has
  // not ended within `grace`, and reaps it.
  ExitStatus terminate(std::chrono::milliseconds grace);

 private:
  void killAndReap() noexcept;

  pid_t pid_ = -1;  // -1: no child
  UniqueFd pidFd_;
  std::optional<ExitStatus> status_;  // set once reaped; the pid may then belong to someone else
};

enum class StdinSource {
  Null,    // the null device
  Socket,  // one end of a socket pair; the parent writes with send(MSG_NOSIGNAL)
};

// Where the child's standard output or error goes.
struct OutputTarget {
  enum class Kind {
    Pipe,          // a pipe the parent reads, non-blocking
    Null,          // the null device
    File,          // `path`, created or emptied
    SameAsStdout,  // standard error only: wherever standard output goes
    Inherit,       // the parent's own
  };
  Kind kind = Kind::Pipe;
  std::string path;

  static OutputTarget pipe() { return {}; }
  static OutputTarget null() { return {Kind::Null, {}}; }
  static OutputTarget file(std::string path) { return {Kind::File, std::move(path)}; }
  static OutputTarget sameAsStdout() { return {Kind::SameAsStdout, {}}; }
  static OutputTarget inherit() { return {Kind::Inherit, {}}; }
};

struct SpawnOptions {
  StdinSource in = StdinSource::Null;
  OutputTarget out;
  OutputTarget err;
  const Environment* env = nullptr;  // nullptr: this process's environment
  std::string workDir;               // empty: this process's working folder
};

struct SpawnedProcess {
  ChildProcess child;
  UniqueFd stdinFd;   // the parent's end, only for StdinSource::Socket
  UniqueFd stdoutFd;  // the parent's read ends, non-blocking, for OutputTarget::Kind::Pipe
  UniqueFd stderrFd;
};

// Starts argv[0] (looked up on PATH unless it holds a slash) with the given arguments. A program
// that cannot be started, a working folder it cannot enter or an output file it cannot open is an
// error value.
[[nodiscard]] base::Result<SpawnedProcess> spawnProcess(const std::vector<std::string>& argv,
                                                        const SpawnOptions& options = {});

// The argument vector joined by blanks, for error texts. Requests never travel in argv, so it
// holds nothing secret.
std::string commandLabel(const std::vector<std::string>& argv);

}  // namespace os
