// Costs of the base helpers: formatting, duration parsing, spawning a task, and the memory a
// pending timer takes.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <condition_variable>
#include <mutex>

#include "base/duration.h"
#include "base/format.h"
#include "base/tasks.h"
#include "base/timer_queue.h"
#include "base/tracker.h"

namespace {

void BM_Format(benchmark::State& state) {
  const std::string tracker = base::newTracker();
  for (auto _ : state) {
    std::string s = base::format(
        "There was an error parsing your time input. Contact @dovrek42 for more information "
        "with code %+v",
        tracker);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Format)->MinTime(0.2);

void BM_FormatDouble(benchmark::State& state) {
  const double values[] = {12.5, 250, 1234567, 0.1 + 0.2, 72.5};
  std::size_t i = 0;
  for (auto _ : state) {
    std::string s = base::format("%+v and %.2f", values[i % 5], values[(i + 1) % 5]);
    benchmark::DoNotOptimize(s);
    ++i;
  }
}
BENCHMARK(BM_FormatDouble)->MinTime(0.2);

void BM_ParseDuration(benchmark::State& state) {
  const std::string_view texts[] = {"2h3m", "1h30m15s", "1.5h", "-90s", "1d"};
  std::size_t i = 0;
  for (auto _ : state) {
    auto d = base::parseDuration(texts[i++ % 5]);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_ParseDuration)->MinTime(0.2);

// One task spawned and waited for: the round trip through an idle thread.
void BM_SpawnTask(benchmark::State& state) {
  base::TaskPool pool;
  std::mutex mutex;
  std::condition_variable doneChanged;
  bool done = false;
  for (auto _ : state) {
    pool.spawn([&] {
      std::lock_guard lock(mutex);
      done = true;
      doneChanged.notify_one();
    });
    std::unique_lock lock(mutex);
    doneChanged.wait(lock, [&] { return done; });
    done = false;
  }
  state.counters["threads"] = static_cast<double>(pool.threadCount());
}
BENCHMARK(BM_SpawnTask)->MinTime(0.2);

// Many tasks in flight at once, then waited for together.
void BM_SpawnBurst(benchmark::State& state) {
  base::TaskPool pool;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) pool.spawn([] {});
    pool.waitIdle();
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_SpawnBurst)->MinTime(0.2);

// Heap bytes per pending timer, with 100,000 pending. The task captures nothing, so the figure
// is the queue's own cost.
void BM_TimerMemory(benchmark::State& state) {
  constexpr int kTimers = 100'000;
  base::TaskPool pool;
  double bytesPerTimer = 0;
  for (auto _ : state) {
    base::TimerQueue timers(pool);
    const std::size_t before = mallinfo2().uordblks;
    for (int i = 0; i < kTimers; ++i) timers.runAfter(std::chrono::hours(1), [] {});
    const std::size_t after = mallinfo2().uordblks;
    bytesPerTimer = static_cast<double>(after - before) / kTimers;
  }
  state.counters["bytes_per_timer"] = bytesPerTimer;
}
BENCHMARK(BM_TimerMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
