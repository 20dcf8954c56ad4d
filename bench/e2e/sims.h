#pragma once
// The benchmark's world, on the tests' harness: Keybase simulator state folders whose listener
// replays, the Tesla simulator over HTTPS when it can, and the real bot against them with what the
// tables read of its process.
#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bot_process.h"
#include "keybase_home.h"
#include "tesla_sim.h"

namespace bench {

using Json = nlohmann::json;
using harness::KeybaseHome;
using harness::TeslaSim;
using Posted = KeybaseHome::Posted;

// What `keybase sim init` is given for the benchmark's state folders: delivery is timed by the
// shared cursor, which only replay keeps, and a burst is posted while the listener is stopped.
inline const std::vector<std::string> kHomeOptions = {"--replay"};
// Posts as alice in `topic` of `team`; throws when the simulator gives no message id.
Posted post(const KeybaseHome& home, const std::string& text, const std::string& team,
            const std::string& topic = "general");
// Every `chat api` and `kvstore api` request so far: "chat send", "kvstore get", ...
std::vector<std::string> keybaseRequests(const KeybaseHome& home);
// Every later run of `keybase` takes this long to start (the model of the real program).
void setStartup(const KeybaseHome& home, int ms);
// Every later `AREA.METHOD` request takes `seconds` longer (a slow peer); 0 clears all.
void slowDown(const KeybaseHome& home, const std::vector<std::string>& ops, double seconds);

// The simulator `program` on `scenario`; replies wait `rttMs` (a new connection's first three
// times as long). Over HTTPS when the program can serve it, else plain HTTP.
std::unique_ptr<TeslaSim> startTeslaSim(const std::string& program, const std::string& scenario,
                                        int rttMs = 0);

// The real corvane, in a working folder of its own, with both simulators; ready once made.
class Bot {
 public:
  // `env`: more CORVANE_ variables.
  Bot(const KeybaseHome& keybase, const TeslaSim& tesla,
      std::map<std::string, std::string> env = {});
  harness::Bot& process() { return process_; }
  pid_t pid() const { return process_.pid(); }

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
  harness::Bot process_;
  clockid_t clock_{};
};

}  // namespace bench
