/*
 * Starts the simulators and the bot as child processes and watches them through files, pipes and
 * repeated queries. KeybaseSim keeps no process of its own: a call runs the simulated program
 * once, and KEYBASE_SIM_HOME ties the runs to one state folder. TeslaSim, CorvaneSession and Bot
 * each hold a long-running child and end it in their destructors. The simulators come first, since
 * addBotEnvironment() hands their folder and addresses to the bot. Waiting is done by polling
 * against a steady-clock deadline; a child that cannot be started throws, while most later trouble
 * is recorded as a test failure.
 */
#include "harness.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "os/environment.h"
#include "os/fd_io.h"
#include "os/process.h"

namespace harness {

namespace {

// A long-running child given SIGTERM this long to end before it is killed.
constexpr auto kStopGrace = 3s;
// The Tesla simulator may take its time to start on a loaded machine running many tests.
constexpr auto kTeslaStartLimit = 30s;
constexpr auto kTeslaStopGrace = 10s;

std::string simPath() {
  return KEYBASE_SIM_DIR;
}

// PATH with the simulators first, so that "keybase" is the simulated one.
std::string pathWithSims() {
  const char* p = std::getenv("PATH");
  // An unset PATH falls back to the usual system folders, so that programs such as curl can still
  // be found.
  return simPath() + ":" + (p ? p : "/usr/bin:/bin");
}

// Starts a long-running child in `cwd` with its output in `outFile` and its errors in `errFile`
// (in `outFile` too when empty), and the environment given (this process's when null).
os::ChildProcess startChild(const std::vector<std::string>& argv, const std::string& cwd,
                            const std::string& outFile, const std::string& errFile,
                            const os::Environment* env) {
  os::SpawnOptions options;
  options.out = os::OutputTarget::file(outFile);
  options.err =
      errFile.empty() ? os::OutputTarget::sameAsStdout() : os::OutputTarget::file(errFile);
  options.env = env;
  options.workDir = cwd;
  auto spawned = os::spawnProcess(argv, options);
  // Throwing here means that a caller which gets a ChildProcess back has one that was spawned.
  if (!spawned) throw std::runtime_error(spawned.error().message);
  return std::move(spawned->child);
}

// What a run gave, or its failure to start as the error text.
CommandResult resultOf(base::Result<os::ProcessResult> r) {
  // A failed start leaves status at its initial -1, which is how a caller tells it from a program
  // that ran and returned an error.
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

}  // namespace

CommandResult run(const std::vector<std::string>& argv, const std::string& input,
                  std::chrono::milliseconds limit) {
  return resultOf(os::runProcess(argv, input, limit));
}

long residentKiB(int pid) {
  // A process that has gone makes readFile() return an empty string, so the loop finds nothing and
  // the result is -1.
  std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line)) {
    // The rfind with position 0 is a prefix test. Adding 6 skips "VmRSS:", and strtol passes over
    // the blanks and stops at the unit: "VmRSS:   5120 kB" gives 5120.
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

std::string fixture(const std::string& relative) {
  return readFile(std::string(CORVANE_FIXTURES_DIR) + "/" + relative);
}

// --- Keybase simulator ---

KeybaseSim::KeybaseSim(const std::string& user) {
  // Clients made inside the test process find the simulated program too.
  const char* path = std::getenv("PATH");
  // The prefix test keeps PATH from growing by one more copy of the folder with every KeybaseSim
  // made in the same process.
  if (!path || std::string(path).rfind(simPath() + ":", 0) != 0) {
    setenv("PATH", pathWithSims().c_str(), 1);
  }
  setenv("KEYBASE_SIM_HOME", dir_.path.c_str(), 1);
  sim({"init", "--user", user});
}

// Needs at least one argument: after the insertion args[2] is the subcommand, which the failure
// message names.
std::string KeybaseSim::sim(std::vector<std::string> args) const {
  args.insert(args.begin(), {simPath() + "/keybase", "sim"});
  // Set again on every call, because another KeybaseSim in this process may have pointed the
  // variable at its own folder since.
  setenv("KEYBASE_SIM_HOME", dir_.path.c_str(), 1);
  CommandResult r = run(args);
  EXPECT_EQ(r.status, 0) << "keybase sim " << args[2] << ": " << r.err;
  return r.out;
}

namespace {
std::vector<std::string> postArgs(const std::string& text, const Post& how) {
  std::vector<std::string> args = {"post", "--from", how.from};
  if (how.dm) {
    args.push_back("--dm");
  } else {
    args.insert(args.end(), {"--team", how.team, "--topic", how.topic});
  }
  if (how.ephemeral) args.push_back("--ephemeral");
  if (!how.type.empty()) args.insert(args.end(), {"--type", how.type});
  // The "--" ends the options, so a text that starts with a dash is still taken as the message.
  args.insert(args.end(), {"--", text});
  return args;
}

KeybaseSim::Posted postedFrom(const std::string& out) {
  // Output that is not a JSON object leaves id at 0 and conv empty instead of throwing.
  Json j = Json::parse(out, nullptr, false);
  KeybaseSim::Posted p;
  if (j.is_object()) {
    p.id = j.value("id", std::uint64_t{0});
    p.conv = j.value("conversation_id", std::string());
  }
  return p;
}
}  // namespace

KeybaseSim::Posted KeybaseSim::post(const std::string& text, const Post& how) const {
  return postedFrom(sim(postArgs(text, how)));
}

// Does not go through post(), since sim() calls setenv, which must not run while other threads
// read the environment. Threads take indexes from one shared counter and write to the slots of
// that index, so the vectors need no lock and the results keep the order of the texts.
std::vector<KeybaseSim::Posted> KeybaseSim::postMany(const std::vector<std::string>& texts,
                                                     const Post& how, int parallel) const {
  // The environment is set once here: the threads only read it.
  setenv("KEYBASE_SIM_HOME", dir_.path.c_str(), 1);
  std::vector<Posted> out(texts.size());
  std::vector<std::string> errors(texts.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // The increment claims an index before it is checked, so no two threads get the same one. With
    // 3 texts and 2 threads, 0, 1 and 2 are posted, and the draws of 3 and 4 end the threads.
    for (std::size_t i; (i = next++) < texts.size();) {
      std::vector<std::string> args = postArgs(texts[i], how);
      args.insert(args.begin(), {simPath() + "/keybase", "sim"});
      CommandResult r = run(args);
      // An empty error string stands for success, so a failure that printed nothing needs a text
      // of its own.
      if (r.status != 0) errors[i] = r.err.empty() ? "exit " + std::to_string(r.status) : r.err;
      out[i] = postedFrom(r.out);
    }
  };
  std::vector<std::thread> threads;
  // At least one thread is started even for a parallel of 0 or less; otherwise nothing would be
  // posted.
  for (int t = 0; t < std::max(parallel, 1); ++t) threads.emplace_back(work);
  for (std::thread& t : threads) t.join();
  // Errors are checked after the joins, on the calling thread, and name the text that failed.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(errors[i], "") << "keybase sim post: " << texts[i];
  }
  return out;
}

namespace {
std::vector<Json> jsonLines(const std::string& text) {
  std::vector<Json> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // Lines that do not parse are dropped without a report, so the result can be shorter than the
    // output.
    Json j = Json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(std::move(j));
  }
  return out;
}
}  // namespace

std::vector<Json> KeybaseSim::outbox(const std::string& conv) const {
  std::vector<std::string> args = {"outbox"};
  if (!conv.empty()) args.insert(args.end(), {"--conv", conv});
  return jsonLines(sim(args));
}

std::vector<Json> KeybaseSim::waitOutbox(std::size_t count, const std::string& conv,
                                         std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::vector<Json> got = outbox(conv);
    // The outbox is read before the clock is checked, so even a zero timeout gets one look.
    // Running out of time is no failure here: the short list is returned and the caller has to
    // check its size.
    if (got.size() >= count || std::chrono::steady_clock::now() > deadline) return got;
    std::this_thread::sleep_for(20ms);
  }
}

std::vector<std::string> KeybaseSim::sentBodies(const std::string& conv) const {
  std::vector<std::string> out;
  for (const Json& j : outbox(conv)) {
    if (j.value("method", "") == "send") out.push_back(j.value("body", ""));
  }
  return out;
}

Json KeybaseSim::adverts() const {
  return Json::parse(sim({"adverts"}), nullptr, false);
}

std::string KeybaseSim::kvGet(const std::string& team, const std::string& key,
                              const std::string& ns) const {
  Json j = Json::parse(sim({"kv", "get", team, ns, key}), nullptr, false);
  // A missing entry, a value that is not a string and unreadable output all give the same empty
  // string as an entry that is really empty.
  if (j.is_object() && j.contains("entryValue") && j["entryValue"].is_string()) {
    return j["entryValue"].get<std::string>();
  }
  return "";
}

void KeybaseSim::kvPut(const std::string& team, const std::string& key, const std::string& value,
                       const std::string& ns) const {
  sim({"kv", "put", team, ns, key, value});
}

void KeybaseSim::fault(std::vector<std::string> args) const {
  args.insert(args.begin(), {"fault", "add"});
  sim(args);
}

void KeybaseSim::clearFaults() const {
  sim({"fault", "clear"});
}

std::vector<Json> KeybaseSim::invocations() const {
  return jsonLines(sim({"invocations"}));
}

std::uint64_t KeybaseSim::listenersStarted() const {
  const Json shown = Json::parse(sim({"listeners"}), nullptr, false);
  // Unusable output counts as 0 listeners, which makes waitListening() go on polling.
  if (!shown.is_object() || !shown.contains("started") || !shown["started"].is_number()) return 0;
  return shown["started"].get<std::uint64_t>();
}

void KeybaseSim::waitListening(std::uint64_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (listenersStarted() < count) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "fewer than " << count << " listeners began relaying";
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
}

// --- Tesla simulator ---

TeslaSim::TeslaSim(const std::string& scenarioPath, std::vector<std::string> extraArgs)
    : dir_("tesla-sim-") {
  start(scenarioPath, extraArgs);
}

TeslaSim::TeslaSim(const ScenarioText& scenario, std::vector<std::string> extraArgs)
    : dir_("tesla-sim-") {
  // The scenario has to be on disk before start() launches the simulator with its path.
  writeFile(dir_.path + "/scenario.json", scenario.json);
  start(dir_.path + "/scenario.json", extraArgs);
}

// Settles the CA path, launches the child, then waits for the port file. The order matters: the CA
// path goes into the arguments, and caFile_ later decides between http and https in url_.
void TeslaSim::start(const std::string& scenarioPath, const std::vector<std::string>& extraArgs) {
  const std::string portFile = dir_.path + "/port";
  std::vector<std::string> argv = {TESLA_SIM_BIN, "--scenario",  scenarioPath, "--port",
                                   "0",           "--port-file", portFile};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  // The first seven entries, 0 to 6, are the fixed ones above, so the search begins with the
  // caller's arguments. The bound i + 1 guarantees a value after the option; an option standing
  // last is passed on untouched. If it is given twice, caFile_ keeps the later path.
  for (std::size_t i = 7; i + 1 < argv.size(); ++i) {
    if (argv[i] != "--tls-ca-out") continue;
    // A bare file name is kept in the simulator's folder and goes away with it.
    if (argv[i + 1].find('/') == std::string::npos) argv[i + 1] = dir_.path + "/" + argv[i + 1];
    caFile_ = argv[i + 1];
  }
  child_ = startChild(argv, dir_.path, dir_.path + "/stdout", dir_.path + "/stderr", nullptr);
  // The simulator writes the file once it listens; until then it is missing or empty.
  const auto deadline = std::chrono::steady_clock::now() + kTeslaStartLimit;
  std::string port;
  // The newline marks a complete number. Without that test, a read in the middle of the write
  // could take "431" for a port that is really 43117.
  while ((port = readFile(portFile)).empty() || port.back() != '\n') {
    // Noticing an early end here reports the exit and its error output at once instead of waiting
    // for the whole start limit.
    if (auto ended = child_.tryWait()) {
      throw std::runtime_error("tesla-sim " + ended->describe() + ": " + stderrText());
    }
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("tesla-sim did not start: " + stderrText());
    }
    std::this_thread::sleep_for(5ms);
  }
  port_ = std::stoi(port);
  url_ = (caFile_.empty() ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(port_);
}

TeslaSim::~TeslaSim() {
  // A simulator that ended on its own (a crash, a sanitizer's report) explains the failures of
  // the test that used it; its folder goes away with it.
  if (auto ended = child_.running() ? child_.tryWait() : std::nullopt) {
    std::fprintf(stderr, "tesla-sim %s before the test stopped it: %s\n", ended->describe().c_str(),
                 stderrText().c_str());
    return;
  }
  stop();
}

os::ExitStatus TeslaSim::stop() {
  return child_.terminate(kTeslaStopGrace);
}

std::string TeslaSim::stdoutText() const {
  return readFile(dir_.path + "/stdout");
}

std::string TeslaSim::stderrText() const {
  return readFile(dir_.path + "/stderr");
}

Json TeslaSim::get(const std::string& path) const {
  std::vector<std::string> argv = {"curl", "-sS", url_ + path};
  // Position 2 is just after "curl" and "-sS", so the option stands before the address.
  if (!caFile_.empty()) argv.insert(argv.begin() + 2, {"--cacert", caFile_});
  CommandResult r = run(argv);
  // The exit status is not looked at. When curl fails, its empty output gives a discarded value,
  // which the caller can test for with is_discarded().
  return Json::parse(r.out, nullptr, false);
}

Json TeslaSim::post(const std::string& path, const Json& body) const {
  // The body travels on standard input ("@-"), which keeps it off the command line, and
  // --data-binary sends it without stripping newlines.
  std::vector<std::string> argv = {"curl",          "-sS", "-X",
                                   "POST",          "-H",  "Content-Type: application/json",
                                   "--data-binary", "@-",  url_ + path};
  if (!caFile_.empty()) argv.insert(argv.begin() + 2, {"--cacert", caFile_});
  CommandResult r = run(argv, body.dump());
  return Json::parse(r.out, nullptr, false);
}

std::vector<Json> TeslaSim::requests() const {
  Json j = get("/sim/requests");
  std::vector<Json> out;
  // A reply that is not an array, a failed request included, gives an empty list.
  if (j.is_array()) out.assign(j.begin(), j.end());
  return out;
}

// --- The bot ---

namespace {

// What the bot sees of its surroundings in every test, unless `env` says otherwise: the
// simulators first on PATH, their state and addresses, and one time zone.
template <class Env>
void addBotEnvironment(Env& env, const KeybaseSim& keybase, const TeslaSim* tesla) {
  // emplace leaves an existing key alone, so the caller's values win. That includes a variable
  // mapped to nullopt, which has to stay so to be removed. It is a template because Bot passes
  // plain strings where the others pass optional ones.
  env.emplace("PATH", pathWithSims());
  env.emplace("KEYBASE_SIM_HOME", keybase.home());
  if (tesla) {
    env.emplace("CORVANE_TESLA_AUTH_URL", tesla->url());
    env.emplace("CORVANE_TESLA_API_URL", tesla->url());
  }
  env.emplace("TZ", "UTC");
}

}  // namespace

CommandResult runCorvane(const std::vector<std::string>& args, const KeybaseSim& keybase,
                         const TeslaSim* tesla,
                         std::map<std::string, std::optional<std::string>> env,
                         const std::string& input) {
  addBotEnvironment(env, keybase, tesla);
  std::vector<std::string> argv = {CORVANE_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  const os::Environment environment(env);
  return resultOf(os::runProcess(argv, input, 2min, environment));
}

CorvaneSession::CorvaneSession(const std::vector<std::string>& args, const KeybaseSim& keybase,
                               const TeslaSim* tesla) {
  std::map<std::string, std::optional<std::string>> env;
  addBotEnvironment(env, keybase, tesla);
  std::vector<std::string> argv = {CORVANE_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  // options.env holds a pointer to this local, so it must live until spawnProcess() has returned.
  const os::Environment environment(env);
  os::SpawnOptions options;
  // type() writes with send(), which works on sockets and not on pipes.
  options.in = os::StdinSource::Socket;
  options.env = &environment;
  auto spawned = os::spawnProcess(argv, options);
  if (!spawned) throw std::runtime_error(spawned.error().message);
  child_ = std::move(spawned->child);
  in_ = std::move(spawned->stdinFd);
  out_ = std::move(spawned->stdoutFd);
  err_ = std::move(spawned->stderrFd);
}

CorvaneSession::~CorvaneSession() {
  if (child_.running()) child_.terminate(kStopGrace);
}

// Waits up to waitMs for output and appends it to outText_ and errText_. Both streams are read
// whichever one woke the poll, so the child does not stall on a full error stream while the test
// waits for standard output. A timeout or a poll error returns with nothing added, and the
// callers' loops try again.
void CorvaneSession::readSome(int waitMs) {
  std::vector<pollfd> fds;
  if (out_) fds.push_back({out_.get(), POLLIN, 0});
  if (err_) fds.push_back({err_.get(), POLLIN, 0});
  if (fds.empty()) return;
  if (::poll(fds.data(), fds.size(), waitMs) <= 0) return;
  if (out_) (void)os::readAvailable(out_, outText_);
  if (err_) (void)os::readAvailable(err_, errText_);
}

std::string CorvaneSession::waitOutput(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The search covers everything printed since the start, not just what is new, so waiting a
  // second time for the same prompt returns at once.
  while (outText_.find(text) == std::string::npos) {
    // With both streams closed no more text can come, so the wait ends before its deadline.
    if (std::chrono::steady_clock::now() > deadline || (!out_ && !err_)) {
      ADD_FAILURE() << "corvane did not print \"" << text << "\"; it printed:\n"
                    << outText_ << "\nand on standard error:\n"
                    << errText_;
      break;
    }
    readSome(50);
  }
  return outText_;
}

void CorvaneSession::type(const std::string& line) {
  const std::string text = line + "\n";
  std::string_view rest = text;
  // Once finish() has closed in_, the loop is skipped and the line is dropped without a failure.
  while (!rest.empty() && in_) {
    // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE could end the
    // whole test process. A partial send is continued from where it stopped.
    const ssize_t n = ::send(in_.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ADD_FAILURE() << "writing to corvane's input failed";
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

CommandResult CorvaneSession::finish(std::chrono::milliseconds timeout) {
  // Closing the input gives the child end-of-file. Its output is then read before its end is
  // awaited, since a child blocked on a full stream would never exit.
  in_.reset();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while ((out_ || err_) && std::chrono::steady_clock::now() < deadline) readSome(50);
  CommandResult result;
  // Reading and waiting share one timeout: with 60 s, of which 45 s went on reading, 15 s remain.
  // The clamp keeps a deadline already passed from giving a negative wait.
  auto status = child_.waitFor(
      std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 deadline - std::chrono::steady_clock::now())));
  if (!status) status = child_.terminate(kStopGrace);
  result.status = status->shellStatus();
  result.out = outText_;
  result.err = errText_;
  return result;
}

Bot::Bot(const KeybaseSim& keybase, const TeslaSim* tesla, std::map<std::string, std::string> env,
         const std::string& stdoutPath)
    : keybase_(keybase) {
  addBotEnvironment(env, keybase, tesla);
  const os::Environment environment({env.begin(), env.end()});
  child_ =
      startChild({CORVANE_BIN}, dir_.path,
                 stdoutPath.empty() ? dir_.path + "/stdout.txt" : stdoutPath, "", &environment);
}

Bot::~Bot() {
  // A set exit_ means that waitExit() has already collected the end, so there is nothing left to
  // stop.
  if (!exit_) child_.terminate(kStopGrace);
}

std::optional<int> Bot::waitExit(std::chrono::milliseconds timeout) {
  // The status is kept, so later calls return the same value without waiting. A timeout leaves
  // exit_ empty and the call can be repeated.
  if (!exit_) {
    if (auto status = child_.waitFor(timeout)) exit_ = status->shellStatus();
  }
  return exit_;
}

void Bot::waitReady() const {
  // This deadline covers both waits, except that the listener gets at least 1 s: commands
  // advertised after 5 s leave it 15 s, after 19.8 s still 1 s.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!keybase_.adverts().is_object()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the bot did not advertise its commands; output:\n" << output();
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  // The listener starts right after the advertisement.
  keybase_.waitListening(1, std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::max(deadline - std::chrono::steady_clock::now(),
                                         std::chrono::steady_clock::duration(1s))));
}

// Includes standard error, because the constructor gives startChild() no separate error file.
std::string Bot::output() const {
  return readFile(dir_.path + "/stdout.txt");
}
std::string Bot::logFile() const {
  return readFile(dir_.path + "/corvane.log");
}

}  // namespace harness
