#include "os/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "os/error_text.h"

extern char** environ;

namespace os {

std::string ExitStatus::describe() const {
  if (signal != 0) {
    const char* name = ::sigabbrev_np(signal);
    return "was killed by signal " + std::to_string(signal) +
           (name ? std::string(" (SIG") + name + ")" : std::string());
  }
  if (code < 0) return "ended with an unknown status";
  return "exited with status " + std::to_string(code);
}

namespace {

ExitStatus fromWaitStatus(int status) {
  if (WIFSIGNALED(status)) return {.code = -1, .signal = WTERMSIG(status)};
  if (WIFEXITED(status)) return {.code = WEXITSTATUS(status)};
  return {.code = -1};
}

// RAII for a posix_spawn attribute object, made by `init` and given back by `destroy`.
template <class T, int (*init)(T*), int (*destroy)(T*)>
class SpawnObject {
 public:
  SpawnObject() { ok_ = init(&object_) == 0; }
  ~SpawnObject() {
    if (ok_) destroy(&object_);
  }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  bool ok() const { return ok_; }
  T* get() { return &object_; }

 private:
  T object_;
  bool ok_ = false;
};

using SpawnFileActions = SpawnObject<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init,
                                     ::posix_spawn_file_actions_destroy>;
using SpawnAttr = SpawnObject<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

base::Result<std::pair<UniqueFd, UniqueFd>> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::fail("cannot make a pipe: " + errnoText(errno));
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The file action that points descriptor `target` (1 or 2) where `to` says.
int addOutput(posix_spawn_file_actions_t* fa, const OutputTarget& to, int target,
              const UniqueFd& pipeEnd) {
  switch (to.kind) {
    case OutputTarget::Kind::Pipe:
      // dup2 clears close-on-exec on the copy (glibc does so even when the numbers are equal).
      return ::posix_spawn_file_actions_adddup2(fa, pipeEnd.get(), target);
    case OutputTarget::Kind::Null:
      return ::posix_spawn_file_actions_addopen(fa, target, "/dev/null", O_WRONLY, 0);
    case OutputTarget::Kind::File:
      return ::posix_spawn_file_actions_addopen(fa, target, to.path.c_str(),
                                                O_WRONLY | O_CREAT | O_TRUNC, 0644);
    case OutputTarget::Kind::SameAsStdout:
      return ::posix_spawn_file_actions_adddup2(fa, 1, target);
    case OutputTarget::Kind::Inherit:
      return 0;
  }
  return EINVAL;
}

void setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidFd_(std::move(other.pidFd_)),
      status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    killAndReap();
    pid_ = std::exchange(other.pid_, -1);
    pidFd_ = std::move(other.pidFd_);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  killAndReap();
}

void ChildProcess::killAndReap() noexcept {
  if (running()) {
    kill();
    wait();
  }
}

std::optional<ExitStatus> ChildProcess::tryWait() {
  if (!running()) return status_;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return std::nullopt;
  // ECHILD: someone else reaped it (SIGCHLD ignored); the status is lost but the child is gone.
  status_ = r > 0 ? fromWaitStatus(status) : ExitStatus{.code = -1};
  return status_;
}

ExitStatus ChildProcess::wait() {
  if (!running()) return status_.value_or(ExitStatus{.code = -1});
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  status_ = r > 0 ? fromWaitStatus(status) : ExitStatus{.code = -1};
  return *status_;
}

std::optional<ExitStatus> ChildProcess::waitFor(std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  // No child, or one reaped already: nothing to wait for.
  if (!running()) return status_.value_or(ExitStatus{.code = -1});
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    if (auto status = tryWait()) return status;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) return std::nullopt;
    if (pidFd_) {
      pollfd ended{pidFd_.get(), POLLIN, 0};
      ::poll(&ended, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    } else {
      // Without a pidfd nothing signals the child's end, so look again every few milliseconds.
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
  }
}

void ChildProcess::kill() {
  // Until it is reaped the pid stays ours (a zombie keeps it), so this cannot hit a stranger.
  if (running()) ::kill(pid_, SIGKILL);
}

ExitStatus ChildProcess::terminate(std::chrono::milliseconds grace) {
  if (running()) {
    ::kill(pid_, SIGCONT);  // a stopped child cannot act on SIGTERM
    ::kill(pid_, SIGTERM);
  }
  if (auto status = waitFor(grace)) return *status;
  kill();
  return wait();
}

std::string commandLabel(const std::vector<std::string>& argv) {
  std::string label;
  for (const auto& arg : argv) {
    if (!label.empty()) label += ' ';
    label += arg;
  }
  return label;
}

base::Result<SpawnedProcess> spawnProcess(const std::vector<std::string>& argv,
                                          const SpawnOptions& options) {
  if (argv.empty() || argv[0].empty()) return base::fail("no program to run");
  const std::string& program = argv[0];
  const StdinSource in = options.in;
  if (options.out.kind == OutputTarget::Kind::SameAsStdout)
    return base::fail("standard output cannot go where standard output goes");

  // Stdin is a socket rather than a pipe so the parent can write with send(MSG_NOSIGNAL): a child
  // that exits without reading its input then gives EPIPE, not a SIGPIPE that would end the bot.
  // The alternatives are worse for a library: ignoring SIGPIPE changes the whole process, and
  // blocking it around each write() means fishing a pending signal out of the thread afterwards.
  UniqueFd stdinParent, stdinChild;
  if (in == StdinSource::Socket) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
      return base::fail("cannot make a socket pair: " + errnoText(errno));
    stdinParent.reset(sv[0]);
    stdinChild.reset(sv[1]);
    ::shutdown(stdinChild.get(), SHUT_WR);  // the child only reads
  }
  std::pair<UniqueFd, UniqueFd> out, err;  // the parent's read end, the child's write end
  if (options.out.kind == OutputTarget::Kind::Pipe) {
    auto made = makePipe();
    if (!made) return std::unexpected(made.error());
    out = std::move(*made);
  }
  if (options.err.kind == OutputTarget::Kind::Pipe) {
    auto made = makePipe();
    if (!made) return std::unexpected(made.error());
    err = std::move(*made);
  }

  SpawnFileActions actions;
  SpawnAttr attr;
  if (!actions.ok() || !attr.ok()) return base::fail("cannot prepare to run " + program);
  auto* fa = actions.get();
  int rc = 0;
  // dup2 clears close-on-exec on the copy (glibc does so even when the numbers are equal).
  if (in == StdinSource::Socket)
    rc |= ::posix_spawn_file_actions_adddup2(fa, stdinChild.get(), 0);
  else
    rc |= ::posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0);
  rc |= addOutput(fa, options.out, 1, out.second);
  rc |= addOutput(fa, options.err, 2, err.second);
  if (!options.workDir.empty())
    rc |= ::posix_spawn_file_actions_addchdir_np(fa, options.workDir.c_str());
  // Close-on-exec covers our own descriptors; this also covers any another library left open.
  rc |= ::posix_spawn_file_actions_addclosefrom_np(fa, 3);

  // The child starts with no blocked signals and default dispositions, whatever this thread
  // blocks and whatever the process ignores.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  rc |= ::posix_spawnattr_setsigmask(attr.get(), &none);
  rc |= ::posix_spawnattr_setsigdefault(attr.get(), &all);
  rc |= ::posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc != 0) return base::fail("cannot prepare to run " + program);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  char* const* envp = options.env ? options.env->get() : environ;
  rc = ::posix_spawnp(&pid, program.c_str(), fa, attr.get(), args.data(), envp);
  if (rc != 0) return base::fail("cannot run " + program + ": " + errnoText(rc));

  // From here the child is owned, so every early return kills and reaps it.
  // A pidfd (always close-on-exec) lets the poll loops see the child's end; without one (old
  // kernels) they fall back to polling waitpid.
  // (Called through syscall(): glibc 2.36's <sys/pidfd.h> is not usable from C++.)
  UniqueFd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  SpawnedProcess spawned{ChildProcess(pid, std::move(pidFd)), std::move(stdinParent),
                         std::move(out.first), std::move(err.first)};
  // The child's ends close here as the locals go; only the child holds them now, so end of
  // output is seen as soon as the child (and anything it started) is done.
  if (spawned.stdoutFd) setNonBlocking(spawned.stdoutFd.get());
  if (spawned.stderrFd) setNonBlocking(spawned.stderrFd.get());
  return spawned;
}

}  // namespace os
