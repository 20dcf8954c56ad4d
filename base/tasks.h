#pragma once
// Tasks: every message, handler and log line runs as a task of its own.
//
// A TaskPool runs tasks on up to a ceiling of threads. A task that finds no idle thread gets a new
// one, up to a soft limit; beyond it, a new thread joins whenever the queue stalls because every
// thread is blocked, so a burst of short tasks reuses the threads there are. At the ceiling,
// tasks wait in the queue: a flood slows down rather than exhausting the machine. A task may
// spawn others but must never wait for one, or a pool at its ceiling could stop for good.
// Threads that stay idle for a while retire, so the pool shrinks back. Every
// thread is owned and joined by the pool; none is detached. The root of every task catches every
// exception and hands its description to the fault handler, so no task can end the process.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace base {

using Task = std::function<void()>;
using FaultHandler = std::function<void(std::string_view what)>;

class TaskPool {
 public:
  // Threads of the process-wide pool at most.
  static constexpr std::size_t kDefaultMaxThreads = 256;

  explicit TaskPool(std::chrono::milliseconds idleTimeout = std::chrono::seconds(30),
                    std::size_t maxThreads = kDefaultMaxThreads);
  ~TaskPool();  // waits for every queued and running task, then joins every thread
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void spawn(Task task);
  // Starts `task` as a task of its own once the calling task has returned, on the thread that ran
  // it, so that the hand-over wakes no other thread: for a task whose last act is to start the
  // next (a dispatch handing a message to its handler). The caller returns right after; until it
  // has, the new task waits. A task's second hand-over, or a call from outside the pool's tasks,
  // is a plain spawn.
  void spawnNext(Task task);
  // Spawns them all under one hand-over, as a burst of timers coming due at once does.
  void spawnAll(std::vector<Task> tasks);
  void waitIdle();  // returns once no task is queued or running
  std::size_t threadCount() const;
  // The default handler prints the description on standard error.
  void setFaultHandler(FaultHandler handler);

 private:
  // What spawn and spawnAll share: queues the tasks (moved from) and calls threads for them.
  void spawnEach(std::span<Task> tasks);

  struct State;
  std::unique_ptr<State> state_;
};

// The process-wide pool. It lives until the process ends (tasks may still be running when a
// process exits), so it is never destroyed.
TaskPool& globalTasks();
inline void spawn(Task task) {
  globalTasks().spawn(std::move(task));
}
inline void spawnNext(Task task) {
  globalTasks().spawnNext(std::move(task));
}

}  // namespace base
