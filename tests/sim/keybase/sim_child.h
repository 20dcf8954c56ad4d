#pragma once
// Runs the built simulator as a child process from an argument vector, with its state folder in
// the environment, through the os runner and the os poll loop. The child is killed and reaped if
// a test leaves it running.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/child_process.h"
#include "os/environment.h"
#include "os/pipe_poll.h"
#include "run_command.h"

namespace simtest {

// How a run ended: its exit status (or 128 + the signal that ended it) and its outputs.
using Finished = harness::CommandResult;

class Child {
 public:
  // argv[0] is the program. `home` becomes KEYBASE_SIM_HOME; nullopt leaves it unset.
  Child(const std::vector<std::string>& argv, const std::optional<std::string>& home);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() = default;

  // Feeds `input` (then closes stdin), collects stdout and stderr, and waits for the exit.
  Finished communicate(std::string_view input, std::chrono::milliseconds limit);

  void write(std::string_view text);
  void closeStdin();
  // The next stdout line without its newline; nullopt at EOF or after `limit`.
  std::optional<std::string> readLine(std::chrono::milliseconds limit);
  void closeStdout();
  // The exit status (as in Finished), or nullopt if still running after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit);
  // What the child wrote to stderr since the last call (up to its end once it has exited).
  std::string stderrText();

 private:
  os::PipePoll pipes_;  // its descriptors close before the child is killed
};

// The simulator's environment: this process's, with KEYBASE_SIM_HOME set to `home` or removed.
os::Environment simEnvironment(const std::optional<std::string>& home);

// One run of `program args...` with `input` on stdin.
Finished run(const std::string& program, const std::vector<std::string>& args,
             const std::optional<std::string>& home, std::string_view input = {},
             std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace simtest
