#include "bot/lifecycle.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "base/version.h"

namespace bot {

namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

std::string signalName(int sig) {
  switch (sig) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(sig);
  }
}

constexpr logger::Reach kFileOnly{.channel = false, .mention = false};
constexpr std::chrono::seconds kMostStopWait{2};

}  // namespace

std::string startLine(const SettingsReading& reading) {
  std::string set;
  for (const SettingRead& v : reading.variables) {
    if (!v.set) continue;
    set += (set.empty() ? "" : ", ") + v.variable;
  }
  std::string line = "Corvane " + std::string(base::kVersion) + " starts: replies " +
                     (reading.settings.replies == ReplyMode::clear ? "clear" : "seed") + "; ";
  line += set.empty() ? "no setting from the environment, all built in"
                      : "settings from the environment: " + set + "; the others built in";
  return line;
}

void logStart(const Context& ctx, const SettingsReading& reading) {
  ctx.log.LogWithReach(logger::Info, kFileOnly, "%s", startLine(reading));
}

void holdStopSignals() {
  const sigset_t set = stopSignals();
  (void)pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void logStopOnSignal(logger::Logger log) {
  std::thread([log = std::move(log)] {
    const sigset_t set = stopSignals();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    log.LogWithReach(logger::Info, kFileOnly, "Corvane stops: %s", signalName(sig));
    // The sinks write on their own threads; a log channel that hangs must not hold the stop up
    // for long, so the wait for them is bounded.
    auto flushed = std::make_shared<std::promise<void>>();
    std::future<void> done = flushed->get_future();
    std::thread([log, flushed] {
      log.flush();
      flushed->set_value();
    }).detach();
    (void)done.wait_for(kMostStopWait);
    // Ended by the signal itself, as without this thread: the service manager sees the same.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    (void)sigaction(sig, &plain, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    (void)pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    (void)::kill(::getpid(), sig);
  }).detach();
}

}  // namespace bot
