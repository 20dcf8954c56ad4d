#pragma once
// Programs the tests and the benchmarks start: short runs waited for (run_command.h), and
// long-running ones (the simulators, the bot) stopped when their owner goes.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "os/child_process.h"
#include "os/environment.h"
#include "run_command.h"

namespace harness {

using namespace std::chrono_literals;

// A long-running program in `workDir`, its standard output in `outFile` and its errors in
// `errFile` (in `outFile` too when empty), with `env` (this process's when null). Asked to end
// (SIGTERM, SIGKILL after `grace`) and reaped when it goes. Throws std::runtime_error when it
// cannot be started.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& workDir,
        const std::string& outFile, const std::string& errFile = {},
        const os::Environment* env = nullptr, std::chrono::milliseconds grace = 3s);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return child_.pid(); }
  // How it ended, once it has (it is reaped then); nothing while it runs.
  std::optional<os::ExitStatus> ended();
  // Waits up to `limit` for it to end; nothing while it still runs.
  std::optional<os::ExitStatus> waitFor(std::chrono::milliseconds limit);
  // Ends it as the destructor does and gives how it ended.
  os::ExitStatus stop();

 private:
  os::ChildProcess child_;
  std::chrono::milliseconds grace_;
};

}  // namespace harness
