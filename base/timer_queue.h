#pragma once
// Delayed tasks on the steady clock: one scheduler thread for every pending wait (never a
// blocked thread per timer), and a change of the wall clock moves nothing.
#include <chrono>
#include <cstddef>
#include <memory>

#include "base/tasks.h"

namespace base {

class TimerQueue {
 public:
  explicit TimerQueue(TaskPool& pool);
  ~TimerQueue();  // drops what is still pending and joins the scheduler
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // Spawns the task on the pool once the deadline has passed.
  void runAt(std::chrono::steady_clock::time_point deadline, Task task);
  // A zero or negative delay starts the task at once: from a task of the pool, as its hand-over
  // (TaskPool::spawnNext), which starts the moment the calling task returns.
  void runAfter(std::chrono::nanoseconds delay, Task task);
  std::size_t pending() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The process-wide queue, feeding globalTasks(); never destroyed, like that pool.
TimerQueue& globalTimers();

}  // namespace base
