/*
 * Sets up and drives the processes a benchmark runs against: a chat simulator's state folder, an
 * HTTP simulator and the bot. KeybaseHome holds no process; its methods go through sim(), a short
 * control run on that folder. TeslaSim and Bot each own a child process, and their constructors
 * return only once it is ready, so a Bot needs both simulators built first and kept for its
 * lifetime. Their folder is declared before the child, so the child is destroyed before its folder
 * is removed. The remaining Bot methods read process figures from the kernel.
 */
#include "bench/e2e/sims.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "bench/e2e/http.h"

namespace bench {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A file that cannot be opened gives an empty string, which lets callers poll for one that is not
// written yet.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace

os::TempDir makeTempDir() {
  auto dir = os::TempDir::make("corvane-e2e-bench-");
  if (!dir) throw std::runtime_error(dir.error().message);
  return std::move(*dir);
}

// --- Keybase ---

KeybaseHome::KeybaseHome(const std::string& user) : env_({{"KEYBASE_SIM_HOME", dir_.path()}}) {
  // Delivery is timed by the shared cursor, which only replay keeps, and a burst is posted
  // while the listener is stopped.
  sim({"init", "--user", user, "--replay"});
}

// Blocks until the control run ends and turns a non-zero exit into an exception carrying its error
// output. args must hold at least the subcommand, which the message names.
std::string KeybaseHome::sim(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {KEYBASE_SIM_BIN, "sim"};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = run(argv, env_);
  if (r.status != 0) throw std::runtime_error("keybase sim " + args[0] + ": " + r.err);
  return r.out;
}

Posted KeybaseHome::post(const std::string& text, const std::string& team,
                         const std::string& topic) const {
  // The "--" marks the end of the options, so a text that begins with a dash is still passed as
  // the message.
  const Json j =
      Json::parse(sim({"post", "--from", "alice", "--team", team, "--topic", topic, "--", text}),
                  nullptr, false);
  Posted p;
  if (j.is_object() && j.contains("id") && j["id"].is_number_unsigned() &&
      j.contains("conversation_id") && j["conversation_id"].is_string()) {
    p.id = j["id"].get<std::uint64_t>();
    p.conv = j["conversation_id"].get<std::string>();
  } else {
    // Without both values the caller could not wait for this message in the logs, so this fails
    // here rather than as a later time-out.
    throw std::runtime_error("keybase sim post gave no message id");
  }
  return p;
}

void KeybaseHome::kvPut(const std::string& team, const std::string& key,
                        const std::string& value) const {
  sim({"kv", "put", team, "corvane", key, value});
}

// Output that is not a JSON object counts as no advertisement yet; the Bot constructor polls this
// as its sign of readiness.
bool KeybaseHome::advertised() const {
  const Json j = Json::parse(sim({"adverts"}), nullptr, false);
  return j.is_object();
}

std::uint64_t KeybaseHome::listenersStarted() const {
  const Json j = Json::parse(sim({"listeners"}), nullptr, false);
  return j.is_object() && j.contains("started") && j["started"].is_number()
             ? j["started"].get<std::uint64_t>()
             : 0;
}

void KeybaseHome::waitListening(std::uint64_t count) const {
  // Each check is a process run of its own, hence the pause between them. The count is cumulative,
  // so to wait for a restarted listener, pass the earlier count plus one.
  const auto deadline = Clock::now() + 20s;
  while (listenersStarted() < count) {
    if (Clock::now() > deadline) throw std::runtime_error("no listener began relaying");
    std::this_thread::sleep_for(10ms);
  }
}

std::vector<std::vector<std::string>> KeybaseHome::invocations() const {
  std::vector<std::vector<std::string>> out;
  std::istringstream lines(sim({"invocations"}));
  for (std::string line; std::getline(lines, line);) {
    const Json j = Json::parse(line, nullptr, false);
    if (!j.is_array()) continue;
    std::vector<std::string> argv;
    // An argument that is not a string becomes an empty one, so the later arguments keep their
    // positions.
    for (const Json& a : j) argv.push_back(a.is_string() ? a.get<std::string>() : "");
    out.push_back(std::move(argv));
  }
  return out;
}

std::vector<std::string> KeybaseHome::requests() const {
  std::vector<std::string> out;
  std::istringstream lines(sim({"requests"}));
  for (std::string line; std::getline(lines, line);) {
    const Json j = Json::parse(line, nullptr, false);
    // A request without an area or method still adds an entry, which keeps the number of entries
    // equal to the number of requests.
    if (j.is_object()) out.push_back(j.value("area", "") + " " + j.value("method", ""));
  }
  return out;
}

void KeybaseHome::setStartup(int ms) const {
  sim({"mode", "--startup-ms", std::to_string(ms)});
}

void KeybaseHome::slowDown(const std::vector<std::string>& ops, double seconds) const {
  // Clearing removes all faults, whatever ops holds.
  if (seconds <= 0) {
    sim({"fault", "clear"});
    return;
  }
  for (const std::string& op : ops)
    sim({"fault", "add", "--op", op, "--hang", std::to_string(seconds)});
}

// --- Tesla ---

namespace {

// The one switch between HTTP and HTTPS: a simulator that writes its CA with --tls-ca-out serves
// HTTPS, and the bot is then pointed at that CA with CORVANE_TESLA_CA_FILE. A simulator without
// the option stops at once on it, and is started again over plain HTTP.
constexpr bool kTryHttps = true;

}  // namespace

TeslaSim::TeslaSim(const std::string& program, const std::string& scenario, int rttMs) {
  const std::string portFile = dir_.path() + "/port";
  const std::string caFile = dir_.path() + "/ca.pem";
  for (const bool https : {kTryHttps, false}) {
    // Port 0 asks the system for a free port, so several simulators can run side by side; the port
    // file then tells which one it was.
    std::vector<std::string> argv{program, "--scenario",  scenario, "--port",
                                  "0",     "--port-file", portFile};
    if (rttMs > 0) argv.insert(argv.end(), {"--rtt-ms", std::to_string(rttMs)});
    if (https) argv.insert(argv.end(), {"--tls-ca-out", caFile});
    child_ =
        std::make_unique<Child>(argv, Environment(), dir_.path(), dir_.path() + "/tesla-sim.out");
    const auto deadline = Clock::now() + 10s;
    std::string port;
    // Ends when the port is known or the child has exited, so a simulator that rejects the TLS
    // option is noticed without waiting out the ten seconds.
    while ((port = readFile(portFile)).empty() && child_->running()) {
      if (Clock::now() > deadline) throw std::runtime_error("tesla-sim did not start");
      std::this_thread::sleep_for(5ms);
    }
    // The time-out has thrown already, so an empty port here means that the child exited without
    // writing one.
    if (port.empty()) {
      if (https) continue;  // no HTTPS in this build of the simulator
      throw std::runtime_error("tesla-sim did not start: " +
                               readFile(dir_.path() + "/tesla-sim.out"));
    }
    while (!port.empty() && (port.back() == '\n' || port.back() == ' ')) port.pop_back();
    url_ = std::string(https ? "https" : "http") + "://127.0.0.1:" + port;
    // Set only once HTTPS is known to work, since https() is derived from this being non-empty.
    if (https) caFile_ = caFile;
    return;
  }
}

// A failed request leaves the body empty, which parses to no array, so the caller gets an empty
// list and no exception.
std::vector<Json> TeslaSim::requestsSince(std::int64_t since) const {
  HttpSession control(url_, "", caFile_);
  const Json j =
      Json::parse(control.get("/sim/requests?since=" + std::to_string(since)).body, nullptr, false);
  std::vector<Json> out;
  if (j.is_array()) out.assign(j.begin(), j.end());
  return out;
}

// Takes the number of the last listed request that has one, so it relies on the simulator listing
// them in order. It gives 0 when there are none, and the result can be passed to requestsSince()
// to see only later requests.
std::int64_t TeslaSim::lastSeq() const {
  std::int64_t last = 0;
  for (const Json& r : requestsSince(0)) {
    if (r.contains("seq") && r["seq"].is_number_integer()) last = r["seq"].get<std::int64_t>();
  }
  return last;
}

// --- The bot ---

Bot::Bot(const KeybaseHome& keybase, const TeslaSim& tesla) {
  std::map<std::string, std::optional<std::string>> changes{{"KEYBASE_SIM_HOME", keybase.path()},
                                                            {"CORVANE_TESLA_AUTH_URL", tesla.url()},
                                                            {"CORVANE_TESLA_API_URL", tesla.url()},
                                                            {"TZ", "UTC"}};
  // Added only for HTTPS; over plain HTTP there is no certificate file to name.
  if (tesla.https()) changes.emplace("CORVANE_TESLA_CA_FILE", tesla.caFile());
  env_ = std::make_unique<Environment>(changes);
  child_ = std::make_unique<Child>(std::vector<std::string>{CORVANE_BIN}, *env_, dir_.path(),
                                   dir_.path() + "/stdout.txt");
  // Gets the clock that counts CPU time for the whole child process, which cpuTime() then reads
  // without parsing /proc.
  if (::clock_getcpuclockid(child_->pid(), &clock_) != 0) {
    throw std::runtime_error("no CPU clock for the bot");
  }
  const auto deadline = Clock::now() + 20s;
  while (!keybase.advertised()) {
    // An exited bot ends the wait early, and its output goes into the error.
    if (Clock::now() > deadline || !child_->running()) {
      throw std::runtime_error("the bot did not start: " + readFile(dir_.path() + "/stdout.txt"));
    }
    std::this_thread::sleep_for(10ms);
  }
  // The listener starts right after the advertisement.
  keybase.waitListening(1);
}

std::chrono::nanoseconds Bot::cpuTime() const {
  timespec t{};
  ::clock_gettime(clock_, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

std::chrono::nanoseconds Bot::statCpuTime() const {
  // The search runs from the end because the name may itself contain a parenthesis. In "42 (a) b)
  // S 1", the last one is followed by a blank and then S, which is field 3.
  const std::string stat = readFile("/proc/" + std::to_string(pid()) + "/stat");
  // The command name may hold blanks; the fields counted from 3 follow its closing parenthesis.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    // Fields 14 and 15 are user and system time. With 100 ticks per second, 4 and 3 ticks add up
    // to 7, which is 70,000,000 ns.
    if (i == 14 || i == 15) ticks += std::stoll(field);
  }
  return std::chrono::nanoseconds(ticks * 1'000'000'000LL / ::sysconf(_SC_CLK_TCK));
}

// The colon is part of the match, so a key cannot match a longer name that starts with it. stol
// skips the blanks before the number and stops at a unit such as kB. The result is -1 when the
// line is absent or the process is gone.
long Bot::statusField(const std::string& key) const {
  std::istringstream status(readFile("/proc/" + std::to_string(pid()) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

long Bot::threads() const {
  return statusField("Threads");
}
long Bot::vmHwmKb() const {
  return statusField("VmHWM");
}
long Bot::vmRssKb() const {
  return statusField("VmRSS");
}

void Bot::resetPeakMemory() const {
  // Writing 5 to clear_refs makes Linux reset the peak resident size to the current one.
  std::ofstream("/proc/" + std::to_string(pid()) + "/clear_refs") << "5";
}

pid_t Bot::listenerPid() const {
  const std::string tasks = "/proc/" + std::to_string(pid()) + "/task";
  std::error_code ec;
  // Each children file lists only what that one thread started, so all threads are searched. With
  // the error code, a task folder that cannot be opened gives no iterations instead of an
  // exception.
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::istringstream children(readFile(task.path().string() + "/children"));
    for (pid_t child; children >> child;) {
      std::string cmdline = readFile("/proc/" + std::to_string(child) + "/cmdline");
      // The kernel separates the arguments with null bytes; as blanks, two neighbouring arguments
      // can be found as one phrase.
      for (char& c : cmdline) {
        if (c == '\0') c = ' ';
      }
      if (cmdline.find("chat api-listen") != std::string::npos) return child;
    }
  }
  return -1;
}

}  // namespace bench
