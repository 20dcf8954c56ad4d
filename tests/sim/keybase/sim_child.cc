#include "sim_child.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "os/process.h"

namespace simtest {

using os::PipePoll;

os::Environment simEnvironment(const std::optional<std::string>& home) {
  return os::Environment({{"KEYBASE_SIM_HOME", home}});
}

Child::Child(const std::vector<std::string>& argv, const std::optional<std::string>& home) {
  const os::Environment env = simEnvironment(home);
  os::SpawnOptions options;
  options.in = os::StdinSource::Socket;
  options.env = &env;
  auto spawned = os::spawnProcess(argv, options);
  if (!spawned) throw std::runtime_error(spawned.error().message);
  pipes_ = PipePoll(std::move(*spawned));
}

void Child::write(std::string_view text) {
  // Returns once all is written; the outputs are read meanwhile, so a child busy writing never
  // deadlocks against our input. A child that is gone drops the rest: its exit status tells.
  pipes_.write(text);
  pipes_.pumpUntil(PipePoll::kNoDeadline, [&] { return pipes_.pendingInput() == 0; });
}

void Child::closeStdin() {
  pipes_.closeInput();
}

void Child::closeStdout() {
  pipes_.closeOutput();
}

std::optional<std::string> Child::readLine(std::chrono::milliseconds limit) {
  std::string& out = pipes_.out();
  pipes_.pumpUntil(PipePoll::Clock::now() + limit,
                   [&] { return out.find('\n') != std::string::npos || !pipes_.outputOpen(); });
  const auto newline = out.find('\n');
  if (newline == std::string::npos) return std::nullopt;
  std::string line = out.substr(0, newline);
  out.erase(0, newline + 1);
  return line;
}

std::optional<int> Child::wait(std::chrono::milliseconds limit) {
  const auto status = pipes_.child().waitFor(limit);
  if (!status) return std::nullopt;
  return status->shellStatus();
}

std::string Child::stderrText() {
  os::ChildProcess& child = pipes_.child();
  // Once the child has ended, everything up to the end; before, only what is there now.
  if (!child.running() || child.tryWait())
    pipes_.pumpUntil(PipePoll::kNoDeadline, [&] { return !pipes_.errorOpen(); });
  else
    pipes_.pump(PipePoll::Clock::now());
  return std::exchange(pipes_.err(), {});
}

Finished Child::communicate(std::string_view input, std::chrono::milliseconds limit) {
  const auto deadline = PipePoll::Clock::now() + limit;
  pipes_.write(input, true);
  pipes_.pumpUntil(deadline, [&] { return !pipes_.outputOpen() && !pipes_.errorOpen(); });
  closeStdin();  // out of time: the destructor kills the child
  Finished finished;
  finished.out = std::exchange(pipes_.out(), {});
  finished.err = std::exchange(pipes_.err(), {});
  const auto left = std::max(deadline - PipePoll::Clock::now(), PipePoll::Clock::duration::zero());
  finished.status = wait(std::chrono::ceil<std::chrono::milliseconds>(left)).value_or(-1);
  return finished;
}

Finished run(const std::string& program, const std::vector<std::string>& args,
             const std::optional<std::string>& home, std::string_view input,
             std::chrono::milliseconds limit) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  const os::Environment env = simEnvironment(home);
  return harness::run(argv, std::string(input), limit, &env);
}

}  // namespace simtest
