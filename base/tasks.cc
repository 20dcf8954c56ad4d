#include "base/tasks.h"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace base {

namespace {

// Threads made on demand without delay: enough to keep every core busy. Beyond this, threads are
// added only when the queue stalls, so short tasks do not pile threads onto one lock.
std::size_t softLimit() {
  static const std::size_t limit = std::max(4u, std::thread::hardware_concurrency());
  return limit;
}
constexpr std::chrono::milliseconds kStallTime{2};

}  // namespace

// One thread of the pool, with the signal that hands it work when it is idle.
struct Worker {
  std::thread thread;
  std::condition_variable wake;
  bool called = false;  // work was handed to it while it was idle
  Task next;            // the hand-over of the task it runs (spawnNext), run when that returns
};

struct TaskPool::State {
  State(std::chrono::milliseconds timeout, std::size_t ceiling)
      : idleTimeout(timeout), maxThreads(std::max<std::size_t>(1, ceiling)) {}

  const std::chrono::milliseconds idleTimeout;
  const std::size_t maxThreads;
  mutable std::mutex mutex;
  std::condition_variable allDone;  // waitIdle() and the destructor wait here
  std::deque<Task> queue;
  std::list<Worker> threads;   // live threads; each knows its own entry
  std::list<Worker> finished;  // retired threads, joined by the next spawn or the end
  // Idle threads, the most recently idle last. Work goes to the last, so under light use the
  // same few threads serve and the others stay idle long enough to retire.
  std::vector<Worker*> idle;
  std::size_t starting = 0;  // threads made that have not yet looked for work
  std::size_t waking = 0;    // idle threads handed work that have not yet looked for it
  // Idle threads handed work whose wake-up call is still to come. It is made after the lock is
  // let go, so the woken thread does not run straight into the lock its caller still holds; until
  // it has been made, no thread retires, as the call may be on its way to any of them.
  std::atomic<std::size_t> calling{0};
  std::size_t running = 0;    // tasks being run
  std::uint64_t started = 0;  // tasks taken off the queue so far
  bool exiting = false;
  std::condition_variable queued;  // wakes the watchdog when work waits beyond the soft limit
  bool watching = false;           // the watchdog is awake and looking at the queue
  std::thread watchdog;
  FaultHandler faultHandler;

  void report(std::string_view what) {
    try {
      FaultHandler handler;
      {
        std::lock_guard lock(mutex);
        handler = faultHandler;
      }
      if (handler) {
        handler(what);
      } else {
        const std::string line = "task failed: " + std::string(what) + "\n";
        std::fputs(line.c_str(), stderr);
      }
    } catch (...) {
      // The handler failed too (or memory ran out); there is nobody left to tell.
    }
  }

  // The root of every task: nothing thrown gets past it.
  void runGuarded(Task& task) {
    try {
      task();
    } catch (const std::exception& e) {
      report(e.what());
    } catch (...) {
      report("unknown exception");
    }
  }

  void work(std::list<Worker>::iterator self) {
    std::unique_lock lock(mutex);
    --starting;
    for (;;) {
      if (!queue.empty()) {
        Task task = std::move(queue.front());
        queue.pop_front();
        ++running;
        ++started;
        for (;;) {
          lock.unlock();
          runGuarded(task);
          task = nullptr;  // captured state dies outside the lock, before the task counts as done
          lock.lock();
          // A hand-over starts here, in this thread, the moment its task has returned; it counts
          // as running all along, so the pool never looks idle in between.
          if (!self->next) break;
          task = std::move(self->next);
          self->next = nullptr;
          ++started;
        }
        --running;
        if (running == 0 && queue.empty()) allDone.notify_all();
        continue;
      }
      if (exiting) return;
      self->called = false;
      idle.push_back(&*self);
      self->wake.wait_for(lock, idleTimeout, [&] { return self->called || exiting; });
      if (self->called) {
        --waking;
        continue;
      }
      std::erase(idle, &*self);
      if (exiting) return;
      if (calling.load(std::memory_order_acquire) > 0) continue;
      // Retire. A thread cannot join itself, so it hands its handle to whoever comes next, and
      // joins those that retired before it: an exited thread's stack (and its TLS) stays mapped
      // and resident until it is joined, and after a burst no spawn may come to do it.
      std::list<Worker> earlier = takeFinished();
      finished.splice(finished.end(), threads, self);
      // A watchdog waiting at the ceiling may add a thread again.
      queued.notify_one();
      // Threads retire once a burst is over: with nothing left to do, the allocator hands the
      // free pages of its arenas back, or the burst's peak would stay resident.
      const bool quiet = running == 0 && queue.empty();
      lock.unlock();
      for (Worker& w : earlier) w.thread.join();
      if (quiet) ::malloc_trim(0);
      return;
    }
  }

  // The idle threads one spawn has called; most spawns call one.
  struct Calls {
    std::array<Worker*, 4> few{};
    std::vector<Worker*> more;
    std::size_t count = 0;
    void add(Worker* w) {
      if (count < few.size()) {
        few[count] = w;
      } else {
        more.push_back(w);
      }
      ++count;
    }
  };

  // Hands work to the most recently idle threads; the caller holds the lock, and wakes them with
  // wakeCalled once it has let it go.
  void callIdle(std::size_t count, Calls& calls) {
    while (count-- > 0 && !idle.empty()) {
      Worker* w = idle.back();
      idle.pop_back();
      w->called = true;
      ++waking;
      calls.add(w);
    }
    calling.fetch_add(calls.count, std::memory_order_relaxed);
  }

  void wakeCalled(const Calls& calls) {
    for (std::size_t i = 0; i < std::min(calls.count, calls.few.size()); ++i) {
      calls.few[i]->wake.notify_one();
    }
    for (Worker* w : calls.more) w->wake.notify_one();
    calling.fetch_sub(calls.count, std::memory_order_release);
  }

  // Adds a worker; the caller holds the lock. Returns a failure text, or nothing.
  std::string startThread() {
    threads.emplace_front();
    const auto self = threads.begin();
    try {
      // The new thread starts by taking the lock, so its handle is in place before it looks.
      self->thread = std::thread([this, self] { work(self); });
      ++starting;
    } catch (const std::system_error& e) {
      // Out of threads: the task stays queued for a thread that is already there.
      threads.erase(self);
      return std::string("cannot start a thread: ") + e.what();
    }
    return {};
  }

  // Beyond the soft limit, a queue that has not moved for a moment means every worker is
  // blocked (on a child process, say): then one more thread joins, and so on until the queue
  // moves. A burst of short tasks thus reuses the threads there are, while tasks that block
  // still never wait for one another.
  void watch() {
    std::unique_lock lock(mutex);
    while (!exiting) {
      if (queue.empty()) {
        watching = false;
        queued.wait(lock, [&] { return exiting || !queue.empty(); });
        continue;
      }
      watching = true;
      if (threads.size() >= maxThreads) {
        // At the ceiling the queue waits for the threads there are; only a retired thread makes
        // room for a new one.
        queued.wait(lock, [&] { return exiting || queue.empty() || threads.size() < maxThreads; });
        continue;
      }
      // A full stall time must pass without a task starting; notifications do not cut it short.
      const std::uint64_t seen = started;
      queued.wait_until(lock, std::chrono::steady_clock::now() + kStallTime,
                        [&] { return exiting; });
      if (exiting || queue.empty() || started != seen || !idle.empty() || starting > 0 ||
          waking > 0)
        continue;
      std::string failure = startThread();
      if (!failure.empty()) {
        lock.unlock();
        report(failure);
        lock.lock();
      }
    }
  }

  // The worker whose thread calls, or none (a thread of no pool, or of another).
  Worker* callingWorker() {
    const std::thread::id me = std::this_thread::get_id();
    for (Worker& w : threads) {
      if (w.thread.get_id() == me) return &w;
    }
    return nullptr;
  }

  std::list<Worker> takeFinished() {
    std::list<Worker> done;
    done.splice(done.end(), finished);
    return done;
  }
};

TaskPool::TaskPool(std::chrono::milliseconds idleTimeout, std::size_t maxThreads)
    : state_(std::make_unique<State>(idleTimeout, maxThreads)) {
  state_->watchdog = std::thread([s = state_.get()] { s->watch(); });
}

TaskPool::~TaskPool() {
  State& s = *state_;
  std::list<Worker> all;
  {
    std::unique_lock lock(s.mutex);
    // Tasks may still spawn more tasks while we wait; those run too.
    s.allDone.wait(lock, [&] { return s.queue.empty() && s.running == 0; });
    s.exiting = true;
    for (Worker* w : s.idle) w->wake.notify_one();
    s.queued.notify_all();
    all.splice(all.end(), s.threads);
    all.splice(all.end(), s.finished);
  }
  for (Worker& w : all) w.thread.join();
  s.watchdog.join();
}

void TaskPool::spawn(Task task) {
  if (!task) return;
  spawnEach(std::span<Task>(&task, 1));
}

void TaskPool::spawnNext(Task task) {
  if (!task) return;
  {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (Worker* self = s.callingWorker(); self && !self->next) {
      self->next = std::move(task);
      return;
    }
  }
  spawn(std::move(task));
}

void TaskPool::spawnAll(std::vector<Task> tasks) {
  spawnEach(tasks);
}

void TaskPool::spawnEach(std::span<Task> tasks) {
  State& s = *state_;
  std::list<Worker> done;
  std::string failure;
  State::Calls called;
  {
    std::lock_guard lock(s.mutex);
    for (Task& t : tasks) {
      if (t) s.queue.push_back(std::move(t));
    }
    done = s.takeFinished();
    // What the threads already called or starting will not take: idle threads take what they
    // can of it, new threads, up to the soft limit, the rest. (Two messages read at once wake two
    // threads, not three.)
    std::size_t left = s.queue.size() - std::min(s.queue.size(), s.waking + s.starting);
    const std::size_t wake = std::min(s.idle.size(), left);
    s.callIdle(wake, called);
    left -= wake;
    while (left > 0 && s.threads.size() < std::min(softLimit(), s.maxThreads) && failure.empty()) {
      failure = s.startThread();
      --left;
    }
    // Work is left waiting: the watchdog must look. While it watches it needs no call.
    if (left > 0 && !s.watching) s.queued.notify_one();
  }
  s.wakeCalled(called);
  for (Worker& w : done) w.thread.join();
  if (!failure.empty()) s.report(failure);
}

void TaskPool::waitIdle() {
  State& s = *state_;
  std::list<Worker> done;
  {
    std::unique_lock lock(s.mutex);
    s.allDone.wait(lock, [&] { return s.queue.empty() && s.running == 0; });
    done = s.takeFinished();
  }
  for (Worker& w : done) w.thread.join();
}

std::size_t TaskPool::threadCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads.size();
}

void TaskPool::setFaultHandler(FaultHandler handler) {
  std::lock_guard lock(state_->mutex);
  state_->faultHandler = std::move(handler);
}

TaskPool& globalTasks() {
  // Deliberately never deleted: tasks may still be running while the process exits, and
  // destroying the pool then would wait on them or pull their threads' state away.
  static TaskPool* const pool = new TaskPool();
  return *pool;
}

}  // namespace base
