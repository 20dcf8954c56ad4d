#include "base/tasks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace base {
namespace {

using namespace std::chrono_literals;

// Generous, so a loaded machine never fails a test; a fault shows as a failure, not a hang.
constexpr auto kPatience = 60s;

// A count that tasks raise and a test waits on with a deadline.
class Counter {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  bool waitFor(int n, std::chrono::steady_clock::duration patience = kPatience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return count_ >= n; });
  }
  int value() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Runs `n` tasks that each wait until all have started, so that the pool must run them all at
// once, and waits for them; gives how many saw all the others start.
int runAllAtOnce(TaskPool& pool, int n) {
  Counter started;
  std::atomic<int> sawAll{0};
  for (int i = 0; i < n; ++i) {
    pool.spawn([&] {
      started.add();
      if (started.waitFor(n)) ++sawAll;
    });
  }
  pool.waitIdle();
  return sawAll.load();
}

TEST(TaskPool, RunsAnyNumberOfTasksAtOnceUpToItsCeiling) {
  // With fewer threads allowed than tasks this could never finish, so the pool grows past its
  // soft limit all the way to the ceiling.
  constexpr int kTasks = 500;
  TaskPool pool(30s, kTasks);
  EXPECT_EQ(runAllAtOnce(pool, kTasks), kTasks);
  EXPECT_GE(pool.threadCount(), static_cast<std::size_t>(kTasks));
}

TEST(TaskPool, TasksBeyondTheCeilingWaitAndAllRun) {
  // Tasks that block (as on a slow child process) would make the pool add a thread every few
  // milliseconds; at the ceiling the rest wait in the queue instead.
  struct Case {
    std::size_t ceiling;
    int tasks;
  } cases[] = {{1, 20}, {8, 200}, {TaskPool::kDefaultMaxThreads, 600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ceiling);
    TaskPool pool(30s, c.ceiling);
    std::atomic<int> running{0}, peak{0}, done{0};
    for (int i = 0; i < c.tasks; ++i) {
      pool.spawn([&] {
        const int now = ++running;
        for (int p = peak.load(); now > p && !peak.compare_exchange_weak(p, now);) {
        }
        std::this_thread::sleep_for(5ms);  // blocked, not busy
        --running;
        ++done;
      });
    }
    pool.waitIdle();
    EXPECT_EQ(done.load(), c.tasks);
    EXPECT_LE(peak.load(), static_cast<int>(c.ceiling));
    EXPECT_LE(pool.threadCount(), c.ceiling);
  }
}

TEST(TaskPool, TasksThatSpawnTasksFinishAtTheCeiling) {
  // As a message's task starts its handler's, and a log call's task one per sink: each spawns
  // and returns, so a pool at its ceiling still drains every generation.
  TaskPool pool(30s, 2);
  std::atomic<int> leaves{0};
  constexpr int kRoots = 300;
  for (int i = 0; i < kRoots; ++i) {
    pool.spawn([&] {
      for (int j = 0; j < 2; ++j) {
        pool.spawn([&] {
          pool.spawn([&] { ++leaves; });
          pool.spawn([&] { ++leaves; });
        });
      }
    });
  }
  pool.waitIdle();
  EXPECT_EQ(leaves.load(), kRoots * 4);
  EXPECT_LE(pool.threadCount(), 2u);
}

TEST(TaskPool, ReusesIdleThreads) {
  TaskPool pool;
  int runs = 0;
  for (int i = 0; i < 100; ++i) {
    pool.spawn([&] { ++runs; });
    pool.waitIdle();
  }
  EXPECT_EQ(runs, 100);
  EXPECT_EQ(pool.threadCount(), 1u);
}

TEST(TaskPool, IdleThreadsRetire) {
  TaskPool pool(10ms);
  EXPECT_EQ(runAllAtOnce(pool, 8), 8);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (pool.threadCount() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(pool.threadCount(), 0u);

  // A retired pool starts threads again (and joins the retired ones on the way).
  std::atomic<bool> ran{false};
  pool.spawn([&] { ran = true; });
  pool.waitIdle();
  EXPECT_TRUE(ran);
}

// Work goes to the most recently idle thread, so a trickle of tasks after a burst keeps one or
// two threads busy and lets the rest retire.
TEST(TaskPool, SurplusThreadsRetireUnderATrickleOfTasks) {
  TaskPool pool(100ms);
  EXPECT_EQ(runAllAtOnce(pool, 32), 32);
  ASSERT_GE(pool.threadCount(), 32u);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (pool.threadCount() > 4 && std::chrono::steady_clock::now() < deadline) {
    pool.spawn([] {});
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_LE(pool.threadCount(), 4u);
}

// A dispatch's last act is to start its handler: handed over, the handler starts once the
// dispatch has returned, in the same thread, and no other thread is made or woken for it.
TEST(TaskPool, AHandOverRunsOnceItsTaskHasReturnedInTheSameThread) {
  TaskPool pool;
  constexpr int kChains = 50;
  std::atomic<int> inOrder{0};
  for (int i = 0; i < kChains; ++i) {
    std::atomic<bool> returned{false};
    std::thread::id dispatcher;
    pool.spawn([&] {
      dispatcher = std::this_thread::get_id();
      pool.spawnNext([&] {
        if (returned && std::this_thread::get_id() == dispatcher) ++inOrder;
      });
      returned = true;  // the hand-over may not start before this
    });
    pool.waitIdle();  // waits for the hand-over too
  }
  EXPECT_EQ(inOrder.load(), kChains);
  EXPECT_EQ(pool.threadCount(), 1u);
}

// Hand-overs chain (a delayed command falling due at once hands over to the dispatch, which hands
// over to the handler); a second one of the same task and one from outside the pool are spawns,
// which start without waiting for their caller.
TEST(TaskPool, OnlyATasksFirstHandOverWaitsForItsReturn) {
  TaskPool pool;
  Counter chain, spawned;
  pool.spawn([&] {
    pool.spawnNext([&] {
      chain.add();
      pool.spawnNext([&] { chain.add(); });
    });
    pool.spawnNext([&] { spawned.add(); });
    // The second one runs while this task still waits for it.
    if (spawned.waitFor(1)) chain.add();
  });
  pool.spawnNext([&] { spawned.add(); });
  pool.waitIdle();
  EXPECT_EQ(chain.value(), 3);
  EXPECT_EQ(spawned.value(), 2);
}

// A task that fails still hands over what it started.
TEST(TaskPool, AFailedTaskStillHandsOver) {
  TaskPool pool;
  pool.setFaultHandler([](std::string_view) {});
  std::atomic<bool> ran{false};
  pool.spawn([&] {
    pool.spawnNext([&] { ran = true; });
    throw std::runtime_error("after the hand-over");
  });
  pool.waitIdle();
  EXPECT_TRUE(ran);
}

TEST(TaskPool, FaultsReachTheHandlerAndThePoolCarriesOn) {
  TaskPool pool;
  std::mutex mutex;
  std::vector<std::string> faults;
  pool.setFaultHandler([&](std::string_view what) {
    std::lock_guard lock(mutex);
    faults.emplace_back(what);
  });
  pool.spawn([] { throw std::runtime_error("boom"); });
  pool.spawn([] { throw 42; });
  pool.waitIdle();
  EXPECT_THAT(faults, ::testing::UnorderedElementsAre("boom", "unknown exception"));

  // A handler that fails itself is contained too.
  pool.setFaultHandler([](std::string_view) { throw std::logic_error("handler broke"); });
  pool.spawn([] { throw std::runtime_error("again"); });
  std::atomic<bool> ran{false};
  pool.spawn([&] { ran = true; });
  pool.waitIdle();
  EXPECT_TRUE(ran);
}

TEST(TaskPool, DefaultFaultHandlerWritesToStandardError) {
  ::testing::internal::CaptureStderr();
  {
    TaskPool pool;
    pool.spawn([] { throw std::runtime_error("disk on fire"); });
    pool.waitIdle();
  }
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("disk on fire"));
}

TEST(TaskPool, DestructorWaitsForTasksAndTheirChildren) {
  std::atomic<int> done{0};
  {
    TaskPool pool;
    for (int i = 0; i < 20; ++i) {
      pool.spawn([&] {
        std::this_thread::sleep_for(5ms);
        pool.spawn([&] {
          std::this_thread::sleep_for(5ms);
          ++done;
        });
        ++done;
      });
    }
  }
  EXPECT_EQ(done.load(), 40);
}

TEST(TaskPool, EmptyTaskIsIgnored) {
  TaskPool pool;
  pool.spawn(Task{});
  pool.waitIdle();
  EXPECT_EQ(pool.threadCount(), 0u);
}

TEST(TaskPool, GlobalPoolRunsTasks) {
  Counter ran;
  spawn([&] { ran.add(); });
  EXPECT_TRUE(ran.waitFor(1));
  EXPECT_EQ(&globalTasks(), &globalTasks());
}

}  // namespace
}  // namespace base
