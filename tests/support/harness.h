#pragma once
// End-to-end harness for GoogleTest: a fresh Keybase simulator state, an optional Tesla
// simulator, and the real corvane binary running against them, each in a temporary folder removed
// afterwards. The pieces themselves (bot_process.h, tesla_sim.h, keybase_home.h, child.h) carry
// no test framework and serve the benchmarks too; here a failure of the simulators is a test's
// failure.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bot_process.h"
#include "child.h"
#include "files.h"
#include "keybase_home.h"
#include "os/child_process.h"
#include "process_status.h"
#include "temp_dir.h"
#include "tesla_sim.h"

namespace harness {

std::string fixture(const std::string& relative);  // a file of tests/fixtures

// The Keybase simulator of a test: a failed control command or a wait that timed out fails the
// test and lets it go on. Clients made inside the test process find this folder and the
// simulated program.
class KeybaseSim : public KeybaseHome {
 public:
  explicit KeybaseSim(const std::string& user = "corvanebot");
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

}  // namespace harness
