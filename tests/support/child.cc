/*
 * Ties a spawned program to the lifetime of an object: the constructor starts it with its output
 * sent to files, and the destructor goes through the same stop() that callers may use earlier.
 */
#include "child.h"

#include <stdexcept>

#include "os/process.h"

namespace harness {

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
  // A child already reaped cannot be waited for again, so its kept status is given; repeated calls
  // agree.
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
