#include "os/process.h"

#include "os/error_text.h"
#include "os/pipe_poll.h"

namespace os {

base::Result<ProcessResult> runProcess(const std::vector<std::string>& argv,
                                       std::string_view stdinData, const RunOptions& options) {
  const PipePoll::Clock::time_point deadline = PipePoll::Clock::now() + options.timeout;
  SpawnOptions spawnOptions;
  spawnOptions.in = stdinData.empty() ? StdinSource::Null : StdinSource::Socket;
  spawnOptions.env = options.env;
  auto spawned = spawnProcess(argv, spawnOptions);
  if (!spawned) return std::unexpected(spawned.error());

  // Every early return below drops `pipes`, which kills and reaps the child.
  PipePoll pipes(std::move(*spawned));
  pipes.write(stdinData, true);
  pipes.limitOutput(options.maxOutput);
  const auto tooMuch = [&] { return pipes.out().size() + pipes.err().size() > options.maxOutput; };
  const auto status = pipes.waitEnd(deadline, tooMuch);
  if (pipes.pollError() != 0)
    return base::fail("cannot wait for " + commandLabel(argv) + ": " +
                      errnoText(pipes.pollError()));
  if (tooMuch()) return base::fail(outputTooLargeText(commandLabel(argv), options.maxOutput));
  if (!status) return base::fail(timedOutText(commandLabel(argv), options.timeout));
  return ProcessResult{*status, std::move(pipes.out()), std::move(pipes.err())};
}

base::Result<ProcessResult> runProcess(const std::vector<std::string>& argv,
                                       std::string_view stdinData,
                                       std::chrono::milliseconds timeout) {
  return runProcess(argv, stdinData, RunOptions{.timeout = timeout});
}

base::Result<ProcessResult> runProcess(const std::vector<std::string>& argv,
                                       std::string_view stdinData,
                                       std::chrono::milliseconds timeout, const Environment& env) {
  return runProcess(argv, stdinData, RunOptions{.timeout = timeout, .env = &env});
}

}  // namespace os
