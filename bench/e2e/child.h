#pragma once
// Child processes of the benchmark, all through the os runner: short runs fed their input and
// drained of their output, and long-running programs (the simulators, the bot) stopped when their
// owner goes.
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "os/child_process.h"
#include "os/environment.h"

namespace bench {

// This process's environment with some variables replaced, built once and handed to every
// spawn, so a run pays nothing for it.
using Environment = os::Environment;

struct RunResult {
  int status = -1;  // the exit status, 128 + signal when killed, -1 when it did not start
  std::string out;
  std::string err;
};

// Runs argv (argv[0] looked up on this process's PATH, no shell) to its end: `input` on its
// standard input (the null device when empty), both outputs collected.
RunResult run(const std::vector<std::string>& argv, const Environment& env,
              std::string_view input = {});

// A long-running program in `cwd`, its standard output and error going to `outFile`. Stopped
// with SIGTERM (SIGKILL after 3 s) and reaped on destruction. Throws std::runtime_error when it
// cannot be started.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const Environment& env, const std::string& cwd,
        const std::string& outFile);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return child_.pid(); }
  bool running() { return child_.running() && !child_.tryWait(); }
  void stop();

 private:
  os::ChildProcess child_;
};

}  // namespace bench
