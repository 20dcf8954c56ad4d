#pragma once
// Wakes of the cars, one at a time per car inside the process. A command that finds its car being
// woken waits for that wake and takes its outcome; one that saw the car asleep before its last
// wake came through goes on without waking it again. So any number of commands for a sleeping
// car, from one team or several, cost one wake_up, which the Fleet API bills as much as 20
// commands.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "base/result.h"

namespace bot {

// The time a wake goes by: its clock, and how it waits between two reads of the car. Tests put a
// clock of their own here that the waits move on, so nothing sleeps.
struct WakeClock {
  using TimePoint = std::chrono::steady_clock::time_point;
  std::function<TimePoint()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
};

class CarWakes {
 public:
  explicit CarWakes(WakeClock clock = {}) : clock_(std::move(clock)) {}

  const WakeClock& clock() const { return clock_; }

  // Whom a wake keeps waiting: `tell` lets them know once, when they begin to wait, unless
  // another waiter of the same `audience` (a conversation) was told of this wake already.
  struct Waiter {
    std::string audience;
    std::function<void()> tell;
  };

  // The car `car` (its VIN) awake, by `wake` run here, unless the car has come out of a wake
  // since `asleepAt`, when the caller saw it asleep (then at once, without a request), or a wake
  // of it is under way (then that wake's outcome, once it is over).
  [[nodiscard]] base::Result<> wake(const std::string& car, WakeClock::TimePoint asleepAt,
                                    const Waiter& waiter,
                                    const std::function<base::Result<>()>& wake);

  // Commands waiting for a wake of `car` under way, the one that runs it aside.
  std::size_t waiting(const std::string& car) const;

 private:
  struct Car {
    bool waking = false;
    std::uint64_t wakes = 0;                    // wakes over, to tell a waiter's from the next
    std::optional<WakeClock::TimePoint> awoke;  // when the last wake that worked ended
    base::Result<> outcome;                     // of the last wake
    std::size_t waiters = 0;
    std::set<std::string> told;  // audiences told of the wake under way
  };

  WakeClock clock_;
  mutable std::mutex mu_;
  std::condition_variable over_;
  std::map<std::string, Car> cars_;
};

}  // namespace bot
