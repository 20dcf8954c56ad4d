/*
 * Runs the real binary against the simulators, either once from start to end or as a session the
 * test talks to. Both ways build the child's environment with addBotEnvironment. A session
 * collects output only while waitOutput() or finish() is polling, and appends it to two texts that
 * last as long as the session. finish() closes the input, so type() has to come before it.
 */
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "os/environment.h"
#include "os/fd_io.h"

namespace harness {

namespace {

// A long-running child given SIGTERM this long to end before it is killed.
constexpr auto kStopGrace = 3s;

}  // namespace

std::string fixture(const std::string& relative) {
  // A fixture that cannot be read comes back as an empty text, not as a failure.
  return readFile(std::string(CORVANE_FIXTURES_DIR) + "/" + relative);
}

KeybaseSim::KeybaseSim(const std::string& user)
    : KeybaseHome(user, {}, [](const std::string& what) { ADD_FAILURE() << what; }) {
  const char* path = std::getenv("PATH");
  // Prepended only when missing, so PATH does not grow with each simulator made in the same
  // process.
  if (!path || std::string(path).rfind(std::string(KEYBASE_SIM_DIR) + ":", 0) != 0) {
    setenv("PATH", pathWithSims().c_str(), 1);
  }
  // Overwrites the earlier value: with two simulators in one test, clients made in this process
  // find the later one.
  setenv("KEYBASE_SIM_HOME", home().c_str(), 1);
}

CommandResult runCorvane(const std::vector<std::string>& args, const KeybaseSim& keybase,
                         const TeslaSim* tesla,
                         std::map<std::string, std::optional<std::string>> env,
                         const std::string& input) {
  addBotEnvironment(env, keybase, tesla);
  std::vector<std::string> argv = {CORVANE_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  const os::Environment environment(env);
  return run(argv, input, 2min, &environment);
}

CorvaneSession::CorvaneSession(const std::vector<std::string>& args, const KeybaseSim& keybase,
                               const TeslaSim* tesla) {
  std::map<std::string, std::optional<std::string>> env;
  addBotEnvironment(env, keybase, tesla);
  std::vector<std::string> argv = {CORVANE_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  const os::Environment environment(env);
  os::SpawnOptions options;
  // type() writes with send(), which works on sockets only; a pipe here would make it fail.
  options.in = os::StdinSource::Socket;
  options.env = &environment;
  auto spawned = os::spawnProcess(argv, options);
  if (!spawned) throw std::runtime_error(spawned.error().message);
  child_ = std::move(spawned->child);
  in_ = std::move(spawned->stdinFd);
  out_ = std::move(spawned->stdoutFd);
  err_ = std::move(spawned->stderrFd);
}

CorvaneSession::~CorvaneSession() {
  // finish() may have reaped the child already; this covers a test that leaves early.
  if (child_.running()) child_.terminate(kStopGrace);
}

void CorvaneSession::readSome(int waitMs) {
  std::vector<pollfd> fds;
  if (out_) fds.push_back({out_.get(), POLLIN, 0});
  if (err_) fds.push_back({err_.get(), POLLIN, 0});
  if (fds.empty()) return;
  // A timeout and an interrupted poll are treated alike: nothing is read, and the caller's loop
  // checks its deadline and tries again.
  if (::poll(fds.data(), fds.size(), waitMs) <= 0) return;
  if (out_) (void)os::readAvailable(out_, outText_);
  if (err_) (void)os::readAvailable(err_, errText_);
}

std::string CorvaneSession::waitOutput(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (outText_.find(text) == std::string::npos) {
    // Once both streams are closed no more text can come, so the wait ends before its deadline.
    if (std::chrono::steady_clock::now() > deadline || (!out_ && !err_)) {
      ADD_FAILURE() << "corvane did not print \"" << text << "\"; it printed:\n"
                    << outText_ << "\nand on standard error:\n"
                    << errText_;
      break;
    }
    readSome(50);
  }
  return outText_;
}

void CorvaneSession::type(const std::string& line) {
  const std::string text = line + "\n";
  std::string_view rest = text;
  // send() may take only part of the line, so the rest is offered again. After finish() in_ is
  // empty and nothing is written.
  while (!rest.empty() && in_) {
    const ssize_t n = ::send(in_.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ADD_FAILURE() << "writing to corvane's input failed";
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

CommandResult CorvaneSession::finish(std::chrono::milliseconds timeout) {
  // Closed before reading on: a program that reads until its input ends would otherwise keep
  // running until the deadline.
  in_.reset();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while ((out_ || err_) && std::chrono::steady_clock::now() < deadline) readSome(50);
  CommandResult result;
  // The time reading took is taken off the limit. Output that ended after 10 s of 60 s leaves 50
  // s; a deadline already passed gives 0, not a negative wait.
  auto status = child_.waitFor(
      std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 deadline - std::chrono::steady_clock::now())));
  if (!status) status = child_.terminate(kStopGrace);
  result.status = status->shellStatus();
  // Holds the output from the session's start, including what waitOutput() has already returned.
  result.out = outText_;
  result.err = errText_;
  return result;
}

}  // namespace harness
