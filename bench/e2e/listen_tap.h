#pragma once
// The floor's own listener: `keybase chat api-listen` run as the bot runs it, with a thread that
// reads each notification line as the bot reads its own (the bot's parser) and notes when it
// arrived. The thread's CPU time is the floor's share of the listener's work.
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/e2e/log_watch.h"
#include "os/environment.h"
#include "os/line_reader.h"

namespace bench {

class ListenTap {
 public:
  explicit ListenTap(const os::Environment& env);
  ~ListenTap();
  ListenTap(const ListenTap&) = delete;
  ListenTap& operator=(const ListenTap&) = delete;

  struct Line {
    Clock::time_point at;  // when it was read
    std::string conv;
    std::uint64_t id = 0;
  };
  // How many messages of `sender` have arrived so far.
  std::size_t countFrom(const std::string& sender);
  // Message number `index` (from 0) of `sender` once it has arrived; nothing on time-out.
  std::optional<Line> waitFrom(const std::string& sender, std::size_t index,
                               std::chrono::milliseconds timeout);
  // CPU time of the reading thread so far.
  std::chrono::nanoseconds cpuTime() const;

 private:
  void read();

  os::ProcessLineReader listener_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<std::string, std::vector<Line>> bySender_;
  std::thread thread_;
  clockid_t clock_{};
};

}  // namespace bench
