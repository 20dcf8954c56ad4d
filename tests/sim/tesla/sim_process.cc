/*
 * Runs a program as a child with its output in files, and builds on that to start the simulator
 * and learn its port. SimProcess writes the scenario into a temporary folder, starts the child,
 * then polls until the port file appears, the child exits or time runs out. Child keeps the
 * process id until waitExit has collected the exit status, which it then remembers, so running,
 * waitExit and terminate can be called in any order. On destruction the child is stopped before
 * its folder is removed, because the members go in reverse order.
 */
#include "tests/sim/tesla/sim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace simtest {

namespace {

// Closes the parent's copy of the file when the constructor of Child ends, also when it throws.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tesla-sim-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so pattern holds the real path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The overload with an error code reports failure without throwing from a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

Child::Child(const std::vector<std::string>& argv, const std::filesystem::path& out,
             const std::filesystem::path& err) {
  // O_CLOEXEC closes this descriptor at exec; the copies that dup2 makes as 1 and 2 do not inherit
  // the flag and stay open.
  Fd outFd(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  Fd errFd(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (outFd.get() < 0 || errFd.get() < 0) throw std::runtime_error("cannot open output files");
  // Built before the fork, since allocating memory is not allowed in the child.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Only async-signal-safe calls until exec. The child dies with the test process.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no signal would come; a changed parent id
    // reveals that.
    if (getppid() != parent) _exit(127);
    dup2(outFd.get(), 1);
    dup2(errFd.get(), 2);
    execv(args[0], args.data());
    _exit(127);
  }
}

Child::~Child() {
  terminate();
}

bool Child::running() {
  return !waitExit(0).has_value();
}

// Checks once even for 0 seconds, because the deadline is tested after waitpid.
std::optional<int> Child::waitExit(double seconds) {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int raw = 0;
    pid_t r = waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      // The system may reuse the id once it is collected, so terminate must not signal it.
      pid_ = -1;
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<int> Child::terminate() {
  if (pid_ <= 0) return status_;
  kill(pid_, SIGTERM);
  if (auto s = waitExit(15)) return s;
  kill(pid_, SIGKILL);
  // Collects the killed child, so that no zombie remains.
  waitExit(15);
  return std::nullopt;
}

SimProcess::SimProcess(const std::string& scenarioJson, std::vector<std::string> extraArgs) {
  auto scenario = dir_.path() / "scenario.json";
  auto portFile = dir_.path() / "port";
  writeText(scenario, scenarioJson);
  // Port 0 lets the system choose a free port, which the child reports through the port file.
  std::vector<std::string> argv = {TESLA_SIM_PATH,   "--scenario", scenario.string(),
                                   "--port",         "0",          "--port-file",
                                   portFile.string()};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  child_.emplace(argv, dir_.path() / "stdout", dir_.path() / "stderr");
  // Generous: a loaded CI machine may take a while to start the process.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(portFile)) {
      port_ = std::stoi(readText(portFile));
      return;
    }
    // Ends the wait early, with the child's own error text, when it fails at start.
    if (child_->waitExit(0)) {
      throw std::runtime_error("tesla-sim exited at start: " + readText(dir_.path() / "stderr"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  throw std::runtime_error("tesla-sim did not start");
}

std::string SimProcess::stdoutText() const {
  return readText(dir_.path() / "stdout");
}

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace simtest
