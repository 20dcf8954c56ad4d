#include "base/timer_queue.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace base {

namespace {

struct Timer {
  std::chrono::steady_clock::time_point deadline;
  std::uint64_t sequence;  // keeps timers with equal deadlines in the order they were added
  Task task;
};

// std::push_heap builds a max-heap; "later" on top would be wrong, so compare the other way.
bool later(const Timer& a, const Timer& b) {
  if (a.deadline != b.deadline) return a.deadline > b.deadline;
  return a.sequence > b.sequence;
}

}  // namespace

struct TimerQueue::State {
  explicit State(TaskPool& p) : pool(p) {}

  TaskPool& pool;
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<Timer> heap;  // a min-heap on (deadline, sequence)
  std::uint64_t nextSequence = 0;
  bool stopping = false;
  std::thread scheduler;

  void run() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (heap.empty()) {
        changed.wait(lock);
        continue;
      }
      const auto deadline = heap.front().deadline;
      if (std::chrono::steady_clock::now() < deadline) {
        // A steady-clock deadline: a change of the wall clock moves nothing.
        changed.wait_until(lock, deadline);
        continue;
      }
      // Everything due now leaves together, so a crowd of timers with one deadline starts at once.
      std::vector<Task> due;
      const auto now = std::chrono::steady_clock::now();
      while (!heap.empty() && heap.front().deadline <= now) {
        std::pop_heap(heap.begin(), heap.end(), later);
        due.push_back(std::move(heap.back().task));
        heap.pop_back();
      }
      // Give back the memory of a burst of timers once most of them are gone.
      if (heap.capacity() > 1024 && heap.size() < heap.capacity() / 4) heap.shrink_to_fit();
      lock.unlock();
      pool.spawnAll(std::move(due));
      lock.lock();
    }
  }
};

TimerQueue::TimerQueue(TaskPool& pool) : state_(std::make_unique<State>(pool)) {
  state_->scheduler = std::thread([s = state_.get()] { s->run(); });
}

TimerQueue::~TimerQueue() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  state_->scheduler.join();
}

TimerQueue::Id TimerQueue::runAt(std::chrono::steady_clock::time_point deadline, Task task) {
  if (!task) return 0;
  bool earliest = false;
  std::uint64_t sequence = 0;
  {
    std::lock_guard lock(state_->mutex);
    auto& heap = state_->heap;
    sequence = ++state_->nextSequence;
    heap.push_back(Timer{deadline, sequence, std::move(task)});
    std::push_heap(heap.begin(), heap.end(), later);
    earliest = heap.front().sequence == sequence;
  }
  // Only a new earliest deadline changes what the scheduler waits for.
  if (earliest) state_->changed.notify_one();
  return sequence;
}

TimerQueue::Id TimerQueue::runAfter(std::chrono::nanoseconds delay, Task task) {
  if (delay <= std::chrono::nanoseconds::zero()) {
    state_->pool.spawnNext(std::move(task));
    return 0;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = Clock::now();
  const auto wait = std::chrono::duration_cast<Clock::duration>(delay);
  // A delay of centuries would overflow the clock; such a timer simply never comes due.
  const Clock::time_point deadline =
      wait > Clock::time_point::max() - now ? Clock::time_point::max() : now + wait;
  return runAt(deadline, std::move(task));
}

bool TimerQueue::cancel(Id id) {
  Task dropped;  // destroyed outside the lock: what it holds may take time to let go
  {
    std::lock_guard lock(state_->mutex);
    auto& heap = state_->heap;
    const auto it =
        std::find_if(heap.begin(), heap.end(), [id](const Timer& t) { return t.sequence == id; });
    if (id == 0 || it == heap.end()) return false;
    dropped = std::move(it->task);
    *it = std::move(heap.back());
    heap.pop_back();
    std::make_heap(heap.begin(), heap.end(), later);
  }
  // The scheduler may be waiting for the deadline just dropped; it looks again and waits longer.
  state_->changed.notify_one();
  return true;
}

std::size_t TimerQueue::pending() const {
  std::lock_guard lock(state_->mutex);
  return state_->heap.size();
}

TimerQueue& globalTimers() {
  // Never deleted, like the pool it feeds: timers may be pending while the process exits.
  static TimerQueue* const queue = new TimerQueue(globalTasks());
  return *queue;
}

}  // namespace base
