/*
 * Starts programs through the os runner: run() blocks until the end and returns a failure as data,
 * while Child throws if the start fails.
 */
#include "bench/e2e/child.h"

#include <chrono>
#include <stdexcept>

#include "os/process.h"

namespace bench {

namespace {

using namespace std::chrono_literals;

// Far longer than any run of the benchmark takes; a hung run fails rather than hangs.
constexpr auto kRunLimit = 5min;
constexpr auto kStopGrace = 3s;

}  // namespace

RunResult run(const std::vector<std::string>& argv, const Environment& env,
              std::string_view input) {
  RunResult result;
  auto r = os::runProcess(argv, input, kRunLimit, env);
  if (!r) {
    // status stays -1 here, and err carries the runner's message instead of the program's own
    // output.
    result.err = r.error().message;
    return result;
  }
  result.status = r->status.shellStatus();
  result.out = std::move(r->stdoutText);
  result.err = std::move(r->stderrText);
  return result;
}

Child::Child(const std::vector<std::string>& argv, const Environment& env, const std::string& cwd,
             const std::string& outFile) {
  os::SpawnOptions options;
  options.out = os::OutputTarget::file(outFile);
  options.err = os::OutputTarget::sameAsStdout();
  options.env = &env;
  options.workDir = cwd;
  auto spawned = os::spawnProcess(argv, options);
  // Throwing here skips ~Child, so stop() never runs for a failed start.
  if (!spawned) throw std::runtime_error(spawned.error().message);
  child_ = std::move(spawned->child);
}

Child::~Child() {
  // After an explicit stop() this calls terminate a second time.
  stop();
}

void Child::stop() {
  child_.terminate(kStopGrace);
}

}  // namespace bench
