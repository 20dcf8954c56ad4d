#pragma once
// Delayed tasks on the steady clock: one scheduler thread for every pending wait (never a
// blocked thread per timer), and a change of the wall clock moves nothing.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/tasks.h"

namespace base {

class TimerQueue {
 public:
  explicit TimerQueue(TaskPool& pool);
  ~TimerQueue();  // drops what is still pending and joins the scheduler
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // Names a pending timer, for cancel; 0 names none.
  using Id = std::uint64_t;

  // Spawns the task on the pool once the deadline has passed.
  Id runAt(std::chrono::steady_clock::time_point deadline, Task task);
  // A zero or negative delay starts the task at once (and returns 0: nothing is left to cancel):
  // from a task of the pool, as its hand-over (TaskPool::spawnNext), which starts the moment the
  // calling task returns.
  Id runAfter(std::chrono::nanoseconds delay, Task task);
  // Drops a timer that is still pending, with what its task holds; false when it is not (it ran,
  // or was cancelled, or never was).
  bool cancel(Id id);
  std::size_t pending() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The process-wide queue, feeding globalTasks(); never destroyed, like that pool.
TimerQueue& globalTimers();

}  // namespace base
