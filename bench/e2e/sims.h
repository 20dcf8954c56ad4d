#pragma once
// The benchmark's world: Keybase simulator state folders, the Tesla simulator, and the real bot
// running against them, each cleaned up by its owner.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/e2e/child.h"
#include "os/temp_dir.h"

namespace bench {

using Json = nlohmann::json;

// A fresh folder of the benchmark's, removed with its contents by its owner; throws when none
// can be made.
os::TempDir makeTempDir();

struct Posted {
  std::uint64_t id = 0;
  std::string conv;
};

// A fresh state of the Keybase simulator, signed in as the bot's account.
class KeybaseHome {
 public:
  explicit KeybaseHome(const std::string& user = "corvanebot");
  const std::string& path() const { return dir_.path(); }
  const Environment& env() const { return env_; }

  Posted post(const std::string& text, const std::string& team,
              const std::string& topic = "general") const;
  void kvPut(const std::string& team, const std::string& key, const std::string& value) const;
  bool advertised() const;
  // Listeners that began relaying; only what is posted after that reaches them.
  std::uint64_t listenersStarted() const;
  void waitListening(std::uint64_t count) const;  // throws after 20 s
  // The argument vector of every run of `keybase` so far, control runs left out.
  std::vector<std::vector<std::string>> invocations() const;
  // Every `chat api` and `kvstore api` request so far: "chat send", "kvstore get", ...
  std::vector<std::string> requests() const;
  // Every later run of `keybase` takes this long to start (the model of the real program).
  void setStartup(int ms) const;
  // Every later `AREA.METHOD` request takes `seconds` longer (a slow peer); 0 clears all.
  void slowDown(const std::vector<std::string>& ops, double seconds) const;

 private:
  std::string sim(const std::vector<std::string>& args) const;

  os::TempDir dir_ = makeTempDir();
  Environment env_;
};

class TeslaSim {
 public:
  // Replies wait `rttMs` (a new connection's first three times as long). Over HTTPS when the
  // program can serve it (see https()), else plain HTTP.
  TeslaSim(const std::string& program, const std::string& scenario, int rttMs = 0);
  const std::string& url() const { return url_; }
  // The simulator's own CA certificate when it serves HTTPS, else empty.
  const std::string& caFile() const { return caFile_; }
  bool https() const { return !caFile_.empty(); }
  // The owner-API requests recorded after `since` (their "seq"), as the simulator lists them.
  std::vector<Json> requestsSince(std::int64_t since) const;
  std::int64_t lastSeq() const;

 private:
  os::TempDir dir_ = makeTempDir();
  std::unique_ptr<Child> child_;
  std::string url_;
  std::string caFile_;
};

// The real corvane, in a working folder of its own, with both simulators.
class Bot {
 public:
  Bot(const KeybaseHome& keybase, const TeslaSim& tesla);
  pid_t pid() const { return child_->pid(); }
  bool running() { return child_->running(); }

  // CPU time of the whole process (every thread, gone ones included), to the nanosecond.
  std::chrono::nanoseconds cpuTime() const;
  // utime + stime of /proc/<pid>/stat, in clock ticks turned into time (10 ms steps).
  std::chrono::nanoseconds statCpuTime() const;
  long threads() const;  // Threads of /proc/<pid>/status
  long vmHwmKb() const;  // VmHWM: peak resident memory
  long vmRssKb() const;
  void resetPeakMemory() const;  // VmHWM starts again from the current resident size
  pid_t listenerPid() const;     // the bot's `keybase chat api-listen` child, -1 when none

 private:
  long statusField(const std::string& key) const;

  os::TempDir dir_ = makeTempDir();
  std::unique_ptr<Environment> env_;
  std::unique_ptr<Child> child_;
  clockid_t clock_{};
};

}  // namespace bench
