#include "bench/e2e/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace bench {

namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::pair<Fd, Fd> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  return {Fd(fds[0]), Fd(fds[1])};
}

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

std::vector<char*> cArgs(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

int decode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return decode(status);
}

}  // namespace

Environment::Environment(const std::map<std::string, std::string>& overrides) {
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    if (!overrides.contains(kv.substr(0, kv.find('=')))) strings_.push_back(std::move(kv));
  }
  for (const auto& [key, value] : overrides) strings_.push_back(key + "=" + value);
  for (std::string& s : strings_) pointers_.push_back(s.data());
  pointers_.push_back(nullptr);
}

RunResult run(const std::vector<std::string>& argv, const Environment& env,
              std::string_view input) {
  RunResult result;
  auto [outRead, outWrite] = makePipe();
  auto [errRead, errWrite] = makePipe();
  Fd inRead, inWrite;
  if (!input.empty()) std::tie(inRead, inWrite) = makePipe();

  FileActions actions;
  if (inRead) {
    ::posix_spawn_file_actions_adddup2(actions.get(), inRead.get(), 0);
  } else {
    ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  }
  ::posix_spawn_file_actions_adddup2(actions.get(), outWrite.get(), 1);
  ::posix_spawn_file_actions_adddup2(actions.get(), errWrite.get(), 2);
  std::vector<char*> args = cArgs(argv);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), env.get());
  inRead.reset();
  outWrite.reset();
  errWrite.reset();
  if (rc != 0) {
    result.err = "cannot start " + argv[0];
    return result;
  }

  // Input and both outputs are driven together, so that neither side can block the other.
  std::size_t written = 0;
  while (outRead || errRead) {
    pollfd fds[3] = {
        {outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}, {inWrite.get(), POLLOUT, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    Fd* ends[2] = {&outRead, &errRead};
    std::string* sinks[2] = {&result.out, &result.err};
    for (int i = 0; i < 2; ++i) {
      if (!*ends[i] || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(ends[i]->get(), buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ends[i]->reset();
      }
    }
    if (inWrite && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n = ::write(inWrite.get(), input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EINTR) || written == input.size()) inWrite.reset();
    }
  }
  inWrite.reset();
  result.status = reap(pid);
  return result;
}

Child::Child(const std::vector<std::string>& argv, const Environment& env, const std::string& cwd,
             const std::string& outFile) {
  FileActions actions;
  Fd pipeRead, pipeWrite;
  ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  if (outFile.empty()) {
    std::tie(pipeRead, pipeWrite) = makePipe();
    ::posix_spawn_file_actions_adddup2(actions.get(), pipeWrite.get(), 1);
    ::posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
  } else {
    ::posix_spawn_file_actions_addopen(actions.get(), 1, outFile.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::posix_spawn_file_actions_adddup2(actions.get(), 1, 2);
  }
  if (!cwd.empty()) ::posix_spawn_file_actions_addchdir_np(actions.get(), cwd.c_str());
  std::vector<char*> args = cArgs(argv);
  if (::posix_spawnp(&pid_, args[0], actions.get(), nullptr, args.data(), env.get()) != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv[0]);
  }
  readFd_ = pipeRead.release();
}

Child::~Child() {
  stop();
  if (readFd_ >= 0) ::close(readFd_);
}

bool Child::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void Child::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGCONT);  // a stopped child cannot act on SIGTERM
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      reap(pid_);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
}

}  // namespace bench
