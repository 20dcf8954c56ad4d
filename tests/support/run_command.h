#pragma once
// Short runs of a program, waited for: what the tests and the benchmarks start and read back.
#include <chrono>
#include <string>
#include <vector>

#include "os/environment.h"

namespace harness {

using namespace std::chrono_literals;

struct CommandResult {
  int status = -1;  // the exit status, 128 + the signal that ended it, -1 when it did not run
  std::string out;
  std::string err;  // what it wrote on standard error, or why it did not run
};

// Runs a program (looked up on PATH unless it holds a slash) and waits for it; one still running
// after `limit` is killed (status -1). `env` replaces this process's environment when given.
CommandResult run(const std::vector<std::string>& argv, const std::string& input = "",
                  std::chrono::milliseconds limit = 5min, const os::Environment* env = nullptr);

}  // namespace harness
