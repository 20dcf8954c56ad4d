/*
 * Wraps the two simulators and the bot process for the benchmark: it posts to Keybase and slows it
 * down, starts the Tesla simulator with or without HTTPS, and reads the bot's CPU time, threads
 * and memory from its process clock and /proc. Whether HTTPS is in use is carried by the
 * simulator's caFile(), from which the bot's environment is filled in.
 */
#include "bench/e2e/sims.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "bench/e2e/cpu_time.h"
#include "files.h"
#include "process_status.h"

namespace bench {

using harness::readFile;

// --- Keybase ---

Posted post(const KeybaseHome& home, const std::string& text, const std::string& team,
            const std::string& topic) {
  harness::Post how;
  how.team = team;
  how.topic = topic;
  Posted p = home.post(text, how);
  if (p.id == 0 || p.conv.empty()) throw std::runtime_error("keybase sim post gave no message id");
  return p;
}

std::vector<std::string> keybaseRequests(const KeybaseHome& home) {
  std::vector<std::string> out;
  for (const Json& j : home.requests()) {
    if (j.is_object()) out.push_back(j.value("area", "") + " " + j.value("method", ""));
  }
  return out;
}

void setStartup(const KeybaseHome& home, int ms) {
  home.sim({"mode", "--startup-ms", std::to_string(ms)});
}

void slowDown(const KeybaseHome& home, const std::vector<std::string>& ops, double seconds) {
  // Zero or less is the way back to full speed: it clears the faults whatever ops holds.
  if (seconds <= 0) {
    home.clearFaults();
    return;
  }
  for (const std::string& op : ops) home.fault({"--op", op, "--hang", std::to_string(seconds)});
}

// --- Tesla ---

namespace {

// The one switch between HTTP and HTTPS: a simulator that writes its CA with --tls-ca-out serves
// HTTPS, and the bot is then pointed at that CA with CORVANE_TESLA_CA_FILE. A simulator without
// the option stops at once on it, and is started again over plain HTTP.
constexpr bool kTryHttps = true;

}  // namespace

std::unique_ptr<TeslaSim> startTeslaSim(const std::string& program, const std::string& scenario,
                                        int rttMs) {
  std::vector<std::string> args;
  if (rttMs > 0) args = {"--rtt-ms", std::to_string(rttMs)};
  if (kTryHttps) {
    std::vector<std::string> https = args;
    https.insert(https.end(), {"--tls-ca-out", "ca.pem"});
    try {
      // Any std::runtime_error leads to the second try, so a failure with another cause shows up
      // only when the plain start fails too.
      return std::make_unique<TeslaSim>(scenario, https, program);
    } catch (const std::runtime_error&) {
      // no HTTPS in this build of the simulator
    }
  }
  return std::make_unique<TeslaSim>(scenario, args, program);
}

// --- The bot ---

namespace {

std::map<std::string, std::string> caFileFor(const TeslaSim& tesla,
                                             std::map<std::string, std::string> env) {
  // emplace keeps a CA file the caller has already set.
  if (!tesla.caFile().empty()) env.emplace("CORVANE_TESLA_CA_FILE", tesla.caFile());
  return env;
}

}  // namespace

Bot::Bot(const KeybaseHome& keybase, const TeslaSim& tesla, std::map<std::string, std::string> env)
    : process_(keybase, &tesla, caFileFor(tesla, std::move(env))) {
  if (::clock_getcpuclockid(process_.pid(), &clock_) != 0) {
    throw std::runtime_error("no CPU clock for the bot");
  }
  process_.waitReady();
}

std::chrono::nanoseconds Bot::cpuTime() const {
  return bench::cpuTime(clock_);
}

std::chrono::nanoseconds Bot::statCpuTime() const {
  const std::string stat = readFile("/proc/" + std::to_string(pid()) + "/stat");
  // The command name may hold blanks; the fields counted from 3 follow its closing parenthesis.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long long ticks = 0;
  // After "12 (a b) S 1" reading starts at S, field 3; fields 14 and 15 are user and system time
  // in clock ticks.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stoll(field);
  }
  // 250 ticks at 100 per second give 2.5 seconds; the result moves only in whole ticks.
  return std::chrono::nanoseconds(ticks * 1'000'000'000LL / ::sysconf(_SC_CLK_TCK));
}

long Bot::threads() const {
  return harness::statusField(pid(), "Threads");
}
long Bot::vmHwmKb() const {
  return harness::statusField(pid(), "VmHWM");
}
long Bot::vmRssKb() const {
  return harness::residentKiB(pid());
}

void Bot::resetPeakMemory() const {
  // Writing 5 resets VmHWM to the memory resident now, so vmHwmKb then reports the peak since this
  // call.
  std::ofstream("/proc/" + std::to_string(pid()) + "/clear_refs") << "5";
}

pid_t Bot::listenerPid() const {
  const std::string tasks = "/proc/" + std::to_string(pid()) + "/task";
  std::error_code ec;
  // Linux lists children under the thread that started them, so the threads are looked through one
  // by one.
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::istringstream children(readFile(task.path().string() + "/children"));
    for (pid_t child; children >> child;) {
      std::string cmdline = readFile("/proc/" + std::to_string(child) + "/cmdline");
      for (char& c : cmdline) {
        // The arguments are separated by NUL bytes; as blanks they match the search text below.
        if (c == '\0') c = ' ';
      }
      if (cmdline.find("chat api-listen") != std::string::npos) return child;
    }
  }
  // No match, or a task folder that cannot be opened, ends here.
  return -1;
}

}  // namespace bench
