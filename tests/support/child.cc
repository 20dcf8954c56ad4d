#include "child.h"

#include <stdexcept>

#include "os/process.h"

namespace harness {

CommandResult run(const std::vector<std::string>& argv, const std::string& input,
                  std::chrono::milliseconds limit, const os::Environment* env) {
  auto r = env ? os::runProcess(argv, input, limit, *env) : os::runProcess(argv, input, limit);
  CommandResult result;
  if (!r) {
    result.err = r.error().message;
    return result;
  }
  result.status = r->status.shellStatus();
  result.out = std::move(r->stdoutText);
  result.err = std::move(r->stderrText);
  return result;
}

Child::Child(const std::vector<std::string>& argv, const std::string& workDir,
             const std::string& outFile, const std::string& errFile, const os::Environment* env,
             std::chrono::milliseconds grace)
    : grace_(grace) {
  os::SpawnOptions options;
  options.out = os::OutputTarget::file(outFile);
  options.err =
      errFile.empty() ? os::OutputTarget::sameAsStdout() : os::OutputTarget::file(errFile);
  options.env = env;
  options.workDir = workDir;
  auto spawned = os::spawnProcess(argv, options);
  if (!spawned) throw std::runtime_error(spawned.error().message);
  child_ = std::move(spawned->child);
}

Child::~Child() {
  stop();
}

std::optional<os::ExitStatus> Child::ended() {
  if (!child_.running()) return child_.status();
  return child_.tryWait();
}

std::optional<os::ExitStatus> Child::waitFor(std::chrono::milliseconds limit) {
  return child_.waitFor(limit);
}

os::ExitStatus Child::stop() {
  return child_.terminate(grace_);
}

}  // namespace harness
