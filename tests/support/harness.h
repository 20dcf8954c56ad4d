#pragma once
// End-to-end harness: a fresh Keybase simulator state, an optional Tesla simulator, and the real
// corvane binary running against them, each in a temporary folder removed afterwards.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "files.h"
#include "os/child_process.h"
#include "temp_dir.h"

namespace harness {

using Json = nlohmann::json;
using namespace std::chrono_literals;

struct CommandResult {
  int status = -1;  // the exit status, 128 + the signal that ended it, -1 when it did not run
  std::string out;
  std::string err;  // what it wrote on standard error, or why it did not run
};

// Runs a program (looked up on PATH unless it holds a slash) and waits for it; one still running
// after `limit` is killed (status -1).
CommandResult run(const std::vector<std::string>& argv, const std::string& input = "",
                  std::chrono::milliseconds limit = 5min);

// The resident memory of a running process (VmRSS in /proc/PID/status), in KiB; -1 when unknown.
long residentKiB(int pid);
std::string fixture(const std::string& relative);  // a file of tests/fixtures

// A message the person posts.
struct Post {
  std::string from = "alice";
  std::string team = "quillmoor.family";
  std::string topic = "general";
  bool dm = false;
  bool ephemeral = false;
  std::string type;  // empty for text
};

class KeybaseSim {
 public:
  explicit KeybaseSim(const std::string& user = "corvanebot");
  const std::string& home() const { return dir_.path; }
  // Runs `keybase sim ARGS...` and returns its standard output; fails the test on an error.
  std::string sim(std::vector<std::string> args) const;

  struct Posted {
    std::uint64_t id = 0;
    std::string conv;
  };
  Posted post(const std::string& text, const Post& how = {}) const;
  std::vector<Json> outbox(const std::string& conv = "") const;
  // Waits until the outbox holds at least `count` entries (of `conv` when given).
  std::vector<Json> waitOutbox(std::size_t count, const std::string& conv = "",
                               std::chrono::milliseconds timeout = 20s) const;
  std::vector<std::string> sentBodies(const std::string& conv) const;
  Json adverts() const;
  std::string kvGet(const std::string& team, const std::string& key,
                    const std::string& ns = "corvane") const;
  void kvPut(const std::string& team, const std::string& key, const std::string& value,
             const std::string& ns = "corvane") const;
  void fault(std::vector<std::string> args) const;  // `keybase sim fault add ARGS...`
  void clearFaults() const;                         // `keybase sim fault clear`
  std::vector<Json> invocations() const;
  // How many listeners have begun relaying. The simulator relays only what is posted after a
  // listener began (unless replay is on), so a test waits for this before it posts.
  std::uint64_t listenersStarted() const;
  // Waits until at least `count` listeners have begun; fails the test after `timeout`.
  void waitListening(std::uint64_t count = 1, std::chrono::milliseconds timeout = 20s) const;
  // Posts every text as `how` says, from `parallel` threads at once; the results in text order.
  // Not to be mixed with other calls on this simulator while it runs.
  std::vector<Posted> postMany(const std::vector<std::string>& texts, const Post& how = {},
                               int parallel = 8) const;

 private:
  TempDir dir_;
};

// The Tesla simulator on a free loopback port, in a folder of its own that holds the port file and
// its two outputs. Stopped (SIGTERM, SIGKILL after 10 s) and its folder removed when it goes.
// Throws std::runtime_error when it does not start.
// A scenario given as its JSON text rather than as a file.
struct ScenarioText {
  std::string json;
};

class TeslaSim {
 public:
  // `extraArgs` go after the scenario and port options. With "--tls-ca-out PATH" among them it
  // serves HTTPS, and its address and control requests say so; a PATH without a slash names a
  // file in the simulator's own folder.
  explicit TeslaSim(const std::string& scenarioPath, std::vector<std::string> extraArgs = {});
  // The text is written to scenario.json in the simulator's folder.
  explicit TeslaSim(const ScenarioText& scenario, std::vector<std::string> extraArgs = {});
  ~TeslaSim();
  TeslaSim(const TeslaSim&) = delete;
  TeslaSim& operator=(const TeslaSim&) = delete;
  const std::string& url() const { return url_; }
  const std::string& caFile() const { return caFile_; }  // empty for plain http
  int port() const { return port_; }
  const std::string& dir() const { return dir_.path; }
  std::string stdoutText() const;
  std::string stderrText() const;
  // Ends it as above and gives how it ended.
  os::ExitStatus stop();
  Json get(const std::string& path) const;
  Json post(const std::string& path, const Json& body) const;
  std::vector<Json> requests() const;

 private:
  void start(const std::string& scenarioPath, const std::vector<std::string>& extraArgs);

  TempDir dir_;
  os::ChildProcess child_;
  int port_ = 0;
  std::string url_;
  std::string caFile_;
};

// Runs the real corvane once with `args`, in this process's working folder, with the simulators on
// its PATH and the Tesla addresses pointing at `tesla` when given; `env` changes the environment
// further (a variable mapped to nothing is removed). For the commands that end on their own.
// `input` is its standard input (the null device when empty).
CommandResult runCorvane(const std::vector<std::string>& args, const KeybaseSim& keybase,
                         const TeslaSim* tesla = nullptr,
                         std::map<std::string, std::optional<std::string>> env = {},
                         const std::string& input = "");

// The real corvane run once as runCorvane runs it, with its standard input held by the test, for
// a command that asks something and waits for the answer (corvane link): the test reads what it
// has printed so far and types lines.
class CorvaneSession {
 public:
  CorvaneSession(const std::vector<std::string>& args, const KeybaseSim& keybase,
                 const TeslaSim* tesla = nullptr);
  ~CorvaneSession();
  CorvaneSession(const CorvaneSession&) = delete;
  CorvaneSession& operator=(const CorvaneSession&) = delete;
  // Waits until its standard output holds `text` and gives all of it so far; fails the test and
  // gives what there is after `timeout`.
  std::string waitOutput(const std::string& text, std::chrono::milliseconds timeout = 20s);
  // Writes the line and a line end on its standard input.
  void type(const std::string& line);
  // Ends its input, waits for it to end (killed after `timeout`) and gives everything it wrote.
  CommandResult finish(std::chrono::milliseconds timeout = 60s);

 private:
  void readSome(int waitMs);

  os::ChildProcess child_;
  os::UniqueFd in_, out_, err_;
  std::string outText_, errText_;
};

// The real bot, started in a working folder of its own with the simulators on its PATH.
class Bot {
 public:
  // `stdoutPath`, when given, is where its standard output and error go (a FIFO the test holds,
  // say) instead of a file in its folder; output() then gives nothing.
  explicit Bot(const KeybaseSim& keybase, const TeslaSim* tesla = nullptr,
               std::map<std::string, std::string> env = {}, const std::string& stdoutPath = {});
  ~Bot();
  Bot(const Bot&) = delete;
  Bot& operator=(const Bot&) = delete;
  // Waits for the process to end; nullopt when it is still running after the timeout.
  std::optional<int> waitExit(std::chrono::milliseconds timeout = 10s);
  // Waits until the bot has advertised its commands and its listener relays, i.e. start-up is
  // over.
  void waitReady() const;
  std::string output() const;   // everything the bot wrote on standard output so far
  std::string logFile() const;  // corvane.log in its working folder
  int pid() const { return child_.pid(); }
  const std::string& workDir() const { return dir_.path; }  // its working folder

 private:
  const KeybaseSim& keybase_;
  TempDir dir_;
  os::ChildProcess child_;
  std::optional<int> exit_;
};

}  // namespace harness
