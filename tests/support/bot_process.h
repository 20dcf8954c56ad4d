#pragma once
// The real bot, started in a working folder of its own with the simulators on its PATH.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "child.h"
#include "keybase_home.h"
#include "temp_dir.h"
#include "tesla_sim.h"

namespace harness {

// What the bot sees of its surroundings in every run, unless `env` already says otherwise: the
// simulators first on PATH, their state and addresses, and one time zone.
void addBotEnvironment(std::map<std::string, std::optional<std::string>>& env,
                       const KeybaseHome& keybase, const TeslaSim* tesla);

class Bot {
 public:
  // `env` changes its environment further. `stdoutPath`, when given, is where its standard
  // output and error go (a FIFO the test holds, say) instead of a file in its folder; output()
  // then gives nothing.
  explicit Bot(const KeybaseHome& keybase, const TeslaSim* tesla = nullptr,
               std::map<std::string, std::string> env = {}, const std::string& stdoutPath = {});
  Bot(const Bot&) = delete;
  Bot& operator=(const Bot&) = delete;
  // Waits for the process to end; nullopt when it is still running after the timeout.
  std::optional<int> waitExit(std::chrono::milliseconds timeout = 10s);
  // Ends it (SIGTERM, SIGKILL after 3 s) and gives its status; its folder stays until it goes.
  int stop();
  // Waits until the bot has advertised its commands and its listener relays, i.e. start-up is
  // over; a failure, reported as the Keybase folder reports its own, after 20 s.
  void waitReady() const;
  std::string output() const;   // everything the bot wrote on standard output so far
  std::string logFile() const;  // corvane.log in its working folder
  std::string logPath() const { return dir_.path + "/corvane.log"; }
  std::string outputPath() const { return dir_.path + "/stdout.txt"; }
  int pid() const { return child_->pid(); }
  const std::string& workDir() const { return dir_.path; }  // its working folder

 private:
  const KeybaseHome& keybase_;
  TempDir dir_;
  std::unique_ptr<Child> child_;
  std::optional<int> exit_;
};

}  // namespace harness
