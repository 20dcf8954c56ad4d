#pragma once
// Starting a program as a child process, and the one owner of that child until it is reaped.
//
// Children are started with posix_spawnp from an argument vector, never through a shell. Every
// descriptor this file creates is close-on-exec from birth and the child closes everything above
// 2 before it runs, so a child started on one thread never inherits another thread's pipes.
#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "keybase/unique_fd.h"

namespace keybase {

// How a child ended: its exit code, or the signal that killed it.
struct ExitStatus {
  int code = 0;    // meaningful when signal == 0; -1 when the status could not be read
  int signal = 0;  // the terminating signal, or 0 when the child exited

  bool success() const { return signal == 0 && code == 0; }
  // "exited with status 2", "was killed by signal 9 (Killed)".
  std::string describe() const;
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
  // SIGKILL to a child not yet reaped; reaping is still up to wait().
  void kill();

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

struct SpawnedProcess {
  ChildProcess child;
  UniqueFd stdinFd;   // the parent's end, only for StdinSource::Socket
  UniqueFd stdoutFd;  // the parent's read ends, non-blocking
  UniqueFd stderrFd;
};

// Starts argv[0] (looked up on PATH unless it holds a slash) with the given arguments and the
// parent's environment. A program that cannot be started is an error value.
base::Result<SpawnedProcess> spawnProcess(const std::vector<std::string>& argv, StdinSource in);

// The argument vector joined by blanks, for error texts. Requests never travel in argv, so it
// holds nothing secret.
std::string commandLabel(const std::vector<std::string>& argv);

// strerror for errno values, thread-safe.
std::string errnoText(int err);

}  // namespace keybase
