/*
 * Lets one caller at a time wake a given car while later callers block until it is over and share
 * its outcome. The mutex is released while callbacks run. Entries of cars_ are never erased, so a
 * Car reference stays valid across those stretches.
 */
#include "bot/car_wakes.h"

namespace bot {

base::Result<> CarWakes::wake(const std::string& car, WakeClock::TimePoint asleepAt,
                              const Waiter& waiter, const std::function<base::Result<>()>& wake) {
  std::unique_lock lock(mu_);
  Car& c = cars_[car];
  if (c.waking) {
    ++c.waiters;
    // Noted before the lock is dropped: if wake 5 ends and 6 begins before this waiter looks
    // again, waking is true once more but the count has moved.
    const std::uint64_t under = c.wakes;
    const bool tell = waiter.tell && c.told.insert(waiter.audience).second;
    if (tell) {
      lock.unlock();
      waiter.tell();
      lock.lock();
    }
    over_.wait(lock, [&c, under] { return c.wakes != under; });
    --c.waiters;
    return c.outcome;
  }
  if (c.awoke && *c.awoke > asleepAt) return {};
  c.waking = true;
  c.told = {waiter.audience};
  lock.unlock();
  // Whatever happens in the wake, the car is free for the next one and its waiters hear of it.
  struct Over {
    CarWakes& wakes;
    Car& car;
    base::Result<> outcome = base::fail("the wake ended early");
    ~Over() {
      {
        std::lock_guard lock(wakes.mu_);
        car.waking = false;
        ++car.wakes;
        if (outcome) car.awoke = wakes.clock_.now();
        car.outcome = outcome;
        car.told.clear();
      }
      wakes.over_.notify_all();
    }
  } over{*this, c};
  // Runs after `over` exists, so even a throw here frees the car.
  if (waiter.tell) waiter.tell();
  over.outcome = wake();
  return over.outcome;
}

std::size_t CarWakes::waiting(const std::string& car) const {
  std::lock_guard lock(mu_);
  const auto it = cars_.find(car);
  return it == cars_.end() ? 0 : it->second.waiters;
}

}  // namespace bot
