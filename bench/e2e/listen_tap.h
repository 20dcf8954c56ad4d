#pragma once
// The floor's own listener: `keybase chat api-listen` run as the bot runs it, with a thread that
// reads each notification line as the bot reads its own (the bot's parser) and notes when it
// arrived. As the bot gives every message a task of its own, every line is handed to another
// thread: a message to answer to the floor's thread that waits for it, one of the floor's own
// replies (every message sent comes back through the listener) to the most recently idle of two
// threads that take such a line and do nothing else with it, a second one when the first is
// still at it (two lines read at once get two tasks in the bot, too). The CPU time of these
// threads and the reader is the floor's share of that work.
#include <time.h>

#include <array>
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
  // `replier`: the user whose messages are the floor's own replies.
  ListenTap(const os::Environment& env, std::string replier);
  ~ListenTap();
  ListenTap(const ListenTap&) = delete;
  ListenTap& operator=(const ListenTap&) = delete;

  struct Line {
    Clock::time_point at;  // when it was read
    std::string conv;
    std::uint64_t id = 0;
    std::string body;  // a text message's
  };
  // How many messages of `sender` have arrived so far.
  std::size_t countFrom(const std::string& sender);
  // Message number `index` (from 0) of `sender` once it has arrived; nothing on time-out or
  // once the tap is closed.
  std::optional<Line> waitFrom(const std::string& sender, std::size_t index,
                               std::chrono::milliseconds timeout);
  // Ends every wait in waitFrom, now and later.
  void close();
  // CPU time so far of the reading thread, and of the threads the replies' lines are handed to.
  std::chrono::nanoseconds readerCpu() const;
  std::chrono::nanoseconds handOffCpu() const;

 private:
  struct Arrival {
    std::string sender;
    Line line;
  };
  // A thread that replies' lines are handed to.
  struct Taker {
    std::thread thread;
    std::condition_variable wake;
    std::vector<Arrival> lines;  // handed to it, not yet taken
    clockid_t clock{};
  };
  void read();
  void take(Taker& self);
  // Gives a reply's line to a taker; the one to wake, if any, is woken after the lock goes.
  Taker* handOff(Arrival arrival);  // the caller holds mutex_
  void stop();                      // ends every thread
  void record(Arrival arrival);     // the caller holds mutex_

  const std::string replier_;
  os::ProcessLineReader listener_;
  std::mutex mutex_;
  // By sender, so that a line wakes only those who wait for that sender's: a thread that waits
  // for the next message to answer is not woken by every reply that comes back.
  std::map<std::string, std::condition_variable> arrived_;
  std::map<std::string, std::vector<Line>> bySender_;
  std::array<Taker, 2> takers_;
  std::vector<Taker*> idle_;  // the most recently idle last
  bool ending_ = false;
  bool closed_ = false;
  std::thread reader_;
  clockid_t readerClock_{};
};

}  // namespace bench
