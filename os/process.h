#pragma once
// Running a program to its end: its input written, its output collected, its time limited.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "os/child_process.h"
#include "os/environment.h"

namespace os {

struct ProcessResult {
  ExitStatus status;
  std::string stdoutText;
  std::string stderrText;
};

// Output beyond this is not kept: the child is killed and the run fails.
inline constexpr std::size_t kMaxProcessOutput = 64 << 20;

struct RunOptions {
  std::chrono::milliseconds timeout{0};
  const Environment* env = nullptr;  // nullptr: this process's environment
  // Standard output and error together; past this the child is killed and the run fails.
  std::size_t maxOutput = kMaxProcessOutput;
};

// Runs argv (argv[0] found on PATH, no shell), writes stdinData to its standard input (the null
// device when empty) and collects both outputs until the child has ended. A child still running
// after `timeout` is killed and reaped, and the run fails. A program that cannot be started is an
// error too; any exit status, success or not, is a value in the result. Safe to call from any
// number of threads at once.
[[nodiscard]] base::Result<ProcessResult> runProcess(const std::vector<std::string>& argv,
                                                     std::string_view stdinData,
                                                     std::chrono::milliseconds timeout);
// The same, with the child given `env` instead of this process's environment.
[[nodiscard]] base::Result<ProcessResult> runProcess(const std::vector<std::string>& argv,
                                                     std::string_view stdinData,
                                                     std::chrono::milliseconds timeout,
                                                     const Environment& env);
// The same, with every choice in `options`.
[[nodiscard]] base::Result<ProcessResult> runProcess(const std::vector<std::string>& argv,
                                                     std::string_view stdinData,
                                                     const RunOptions& options);

}  // namespace os
