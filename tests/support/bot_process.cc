/*
 * Starts the bot as a child process whose environment leads it to the simulators, and follows it
 * until it ends. Start-up is watched from outside, by polling the simulator's state. The exit
 * status is kept once known, so later waits and stops answer from it.
 */
#include "bot_process.h"

#include <algorithm>
#include <thread>

#include "files.h"

namespace harness {

void addBotEnvironment(std::map<std::string, std::optional<std::string>>& env,
                       const KeybaseHome& keybase, const TeslaSim* tesla) {
  // emplace leaves a key that is already there alone, so the caller's own value, even one mapped
  // to nothing, wins over these.
  env.emplace("PATH", pathWithSims());
  env.emplace("KEYBASE_SIM_HOME", keybase.home());
  if (tesla) {
    env.emplace("CORVANE_TESLA_AUTH_URL", tesla->url());
    env.emplace("CORVANE_TESLA_API_URL", tesla->url());
  }
  env.emplace("TZ", "UTC");
}

Bot::Bot(const KeybaseHome& keybase, const TeslaSim* tesla, std::map<std::string, std::string> env,
         const std::string& stdoutPath)
    : keybase_(keybase) {
  std::map<std::string, std::optional<std::string>> changes(env.begin(), env.end());
  addBotEnvironment(changes, keybase, tesla);
  const os::Environment environment(changes);
  child_ =
      std::make_unique<Child>(std::vector<std::string>{CORVANE_BIN}, dir_.path,
                              stdoutPath.empty() ? outputPath() : stdoutPath, "", &environment);
}

std::optional<int> Bot::waitExit(std::chrono::milliseconds timeout) {
  if (!exit_) {
    if (auto status = child_->waitFor(timeout)) exit_ = status->shellStatus();
  }
  return exit_;
}

int Bot::stop() {
  if (!exit_) exit_ = child_->stop().shellStatus();
  return *exit_;
}

void Bot::waitReady() const {
  // One deadline covers both waits, but the second gets at least 1 s: an advertisement seen after
  // 19.5 s leaves the listener 1 s, not 0.5 s.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!keybase_.adverts().is_object()) {
    if (std::chrono::steady_clock::now() > deadline) {
      keybase_.fail("the bot did not advertise its commands; output:\n" + output());
      // Reached when the failure handler returns instead of throwing; waiting for a listener would
      // only report a second failure.
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  // The listener starts right after the advertisement.
  keybase_.waitListening(1, std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::max(deadline - std::chrono::steady_clock::now(),
                                         std::chrono::steady_clock::duration(1s))));
}

std::string Bot::output() const {
  return readFile(outputPath());
}

std::string Bot::logFile() const {
  return readFile(logPath());
}

}  // namespace harness
