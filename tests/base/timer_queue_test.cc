#include "base/timer_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace base {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = 60s;

// Records which timers ran, in order, and lets a test wait for them.
class Log {
 public:
  void add(int id) {
    std::lock_guard lock(mutex_);
    ids_.push_back(id);
    changed_.notify_all();
  }
  bool waitFor(std::size_t n) {
    std::unique_lock lock(mutex_);
    // Gives false when the time runs out, so a lost timer fails the test instead of hanging it.
    return changed_.wait_for(lock, kPatience, [&] { return ids_.size() >= n; });
  }
  std::vector<int> ids() {
    std::lock_guard lock(mutex_);
    return ids_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> ids_;
};

TEST(TimerQueue, RunsInDeadlineOrderAndNeverEarly) {
  TaskPool pool;
  TimerQueue timers(pool);
  Log log;
  const Clock::time_point start = Clock::now();
  std::atomic<bool> early{false};
  // Gaps wide enough that threads starting out of order on a busy machine do not matter.
  const std::pair<int, std::chrono::milliseconds> plan[] = {{3, 300ms}, {1, 100ms}, {2, 200ms}};
  for (const auto& [id, delay] : plan) {
    // The due time counts from start, taken before the call, so it is never later than the timer's
    // real deadline.
    timers.runAfter(delay, [&, id = id, due = start + delay] {
      if (Clock::now() < due) early = true;
      log.add(id);
    });
  }
  EXPECT_EQ(timers.pending(), 3u);
  ASSERT_TRUE(log.waitFor(3));
  EXPECT_EQ(log.ids(), (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(early);
  EXPECT_EQ(timers.pending(), 0u);
}

TEST(TimerQueue, ZeroOrNegativeDelayRunsAtOnce) {
  TaskPool pool;
  TimerQueue timers(pool);
  timers.runAfter(1h, [] {});  // a far timer does not hold up the immediate ones
  Log log;
  timers.runAfter(0ns, [&] { log.add(1); });
  timers.runAfter(-5s, [&] { log.add(2); });
  timers.runAt(Clock::now() - 1h, [&] { log.add(3); });
  ASSERT_TRUE(log.waitFor(3));
  // Only the one-hour timer is left.
  EXPECT_EQ(timers.pending(), 1u);
}

// A delayed command due at once, from the task that set it: no wait, but a start on that task's
// thread once it has returned.
TEST(TimerQueue, ZeroDelayFromATaskStartsWhenThatTaskReturns) {
  TaskPool pool;
  TimerQueue timers(pool);
  std::atomic<bool> returned{false}, inOrder{false};
  pool.spawn([&] {
    const std::thread::id setter = std::this_thread::get_id();
    timers.runAfter(0ns,
                    [&, setter] { inOrder = returned && std::this_thread::get_id() == setter; });
    returned = true;
  });
  pool.waitIdle();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(pool.threadCount(), 1u);
}

TEST(TimerQueue, ABlockedTaskDoesNotHoldUpLaterTimers) {
  TaskPool pool;
  TimerQueue timers(pool);
  Log log;
  // Were tasks run on the timer thread, this one would block it and id 1 could not arrive before
  // the patience ran out.
  timers.runAfter(1ms, [&] {
    log.waitFor(1);  // released by the second timer, which must run meanwhile
    log.add(2);
  });
  timers.runAfter(20ms, [&] { log.add(1); });
  ASSERT_TRUE(log.waitFor(2));
  EXPECT_EQ(log.ids(), (std::vector<int>{1, 2}));
}

TEST(TimerQueue, ManyPendingAndDroppedAtTheEnd) {
  TaskPool pool;
  auto captured = std::make_shared<int>(0);
  std::atomic<int> ran{0};
  {
    TimerQueue timers(pool);
    for (int i = 0; i < 10'000; ++i) {
      timers.runAfter(1h + std::chrono::milliseconds(i % 97), [&ran, captured] { ++ran; });
    }
    EXPECT_EQ(timers.pending(), 10'000u);
    // One reference for each of the 10,000 waiting tasks and one for the test's own pointer.
    EXPECT_EQ(captured.use_count(), 10'001);
  }
  pool.waitIdle();
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(captured.use_count(), 1);  // the dropped tasks released what they held
}

TEST(TimerQueue, HugeDelayDoesNotOverflow) {
  TaskPool pool;
  TimerQueue timers(pool);
  std::atomic<bool> ran{false};
  // Adding this delay to the current time would overflow into the past and run the task at once.
  timers.runAfter(std::chrono::nanoseconds::max(), [&] { ran = true; });
  Log log;
  timers.runAfter(1ms, [&] { log.add(1); });
  ASSERT_TRUE(log.waitFor(1));
  EXPECT_FALSE(ran);
  EXPECT_EQ(timers.pending(), 1u);
}

TEST(TimerQueue, GlobalQueueFeedsTheGlobalPool) {
  Log log;
  globalTimers().runAfter(1ms, [&] { log.add(1); });
  EXPECT_TRUE(log.waitFor(1));
}

}  // namespace
}  // namespace base
