#include "sim_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace simtest {
namespace {

using Clock = std::chrono::steady_clock;

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int statusOf(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Reads what is there; false at EOF or error.
bool readSome(int fd, std::string& into) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::optional<std::string>& home) {
  // A child that exits before reading its input must fail our write, not end the test.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "KEYBASE_SIM_HOME=", 17) != 0) env.emplace_back(*e);
  }
  if (home) env.push_back("KEYBASE_SIM_HOME=" + *home);
  std::vector<char*> envp;
  for (std::string& item : env) envp.push_back(item.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& item : args) argp.push_back(item.data());
  argp.push_back(nullptr);

  int spawned = ::posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  if (spawned != 0) {
    pid_ = -1;
    closeFd(in_);
    closeFd(out_);
    closeFd(err_);
    throw std::runtime_error("posix_spawn " + argv[0] + ": " + std::strerror(spawned));
  }
}

Child::~Child() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
  }
  closeFd(in_);
  closeFd(out_);
  closeFd(err_);
}

void Child::write(std::string_view text) {
  while (!text.empty() && in_ >= 0) {
    ssize_t n = ::write(in_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;  // the child is gone; its exit status tells the rest
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Child::closeStdin() {
  closeFd(in_);
}
void Child::closeStdout() {
  closeFd(out_);
}

std::optional<std::string> Child::readLine(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  for (;;) {
    if (auto newline = outBuffer_.find('\n'); newline != std::string::npos) {
      std::string line = outBuffer_.substr(0, newline);
      outBuffer_.erase(0, newline + 1);
      return line;
    }
    if (out_ < 0) return std::nullopt;
    pollfd ready{out_, POLLIN, 0};
    int n = ::poll(&ready, 1, remainingMs(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (!readSome(out_, outBuffer_)) closeFd(out_);
  }
}

std::optional<int> Child::wait(std::chrono::milliseconds limit) {
  if (status_) return status_;
  auto deadline = Clock::now() + limit;
  for (;;) {
    int raw = 0;
    pid_t done = ::waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      status_ = statusOf(raw);
      return status_;
    }
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string Child::stderrText() {
  std::string text;
  if (err_ < 0) return text;
  int flags = ::fcntl(err_, F_GETFL);
  if (!status_) ::fcntl(err_, F_SETFL, flags | O_NONBLOCK);
  while (readSome(err_, text)) {
  }
  ::fcntl(err_, F_SETFL, flags);
  return text;
}

Finished Child::communicate(std::string_view input, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  Finished finished;
  if (input.empty()) closeStdin();
  // Non-blocking, so a child busy writing its output never deadlocks against our input.
  if (in_ >= 0) ::fcntl(in_, F_SETFL, ::fcntl(in_, F_GETFL) | O_NONBLOCK);
  std::size_t written = 0;
  while (out_ >= 0 || err_ >= 0) {
    std::vector<pollfd> fds;
    if (in_ >= 0) fds.push_back({in_, POLLOUT, 0});
    if (out_ >= 0) fds.push_back({out_, POLLIN, 0});
    if (err_ >= 0) fds.push_back({err_, POLLIN, 0});
    int n = ::poll(fds.data(), fds.size(), remainingMs(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // out of time: the destructor kills the child
    for (const pollfd& fd : fds) {
      if (fd.revents == 0) continue;
      if (fd.fd == in_) {
        ssize_t w = ::write(in_, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if (w < 0 && errno != EINTR && errno != EAGAIN) written = input.size();
        if (written >= input.size()) closeStdin();
      } else if (fd.fd == out_) {
        if (!readSome(out_, finished.out)) closeFd(out_);
      } else if (fd.fd == err_) {
        if (!readSome(err_, finished.err)) closeFd(err_);
      }
    }
  }
  closeStdin();
  finished.out = outBuffer_ + finished.out;
  outBuffer_.clear();
  finished.status = wait(std::chrono::milliseconds(remainingMs(deadline))).value_or(-1);
  return finished;
}

Finished run(const std::string& program, const std::vector<std::string>& args,
             const std::optional<std::string>& home, std::string_view input,
             std::chrono::milliseconds limit) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  Child child(argv, home);
  return child.communicate(input, limit);
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/keybase-sim-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace simtest
