/*
 * Turns the outcome of os::runProcess, a result or an error, into one plain CommandResult.
 */
#include "run_command.h"

#include "os/process.h"

namespace harness {

CommandResult run(const std::vector<std::string>& argv, const std::string& input,
                  std::chrono::milliseconds limit, const os::Environment* env) {
  auto r = env ? os::runProcess(argv, input, limit, *env) : os::runProcess(argv, input, limit);
  CommandResult result;
  if (!r) {
    // The status stays -1, which tells this message from the program's own error output.
    result.err = r.error().message;
    return result;
  }
  result.status = r->status.shellStatus();
  result.out = std::move(r->stdoutText);
  result.err = std::move(r->stderrText);
  return result;
}

}  // namespace harness
