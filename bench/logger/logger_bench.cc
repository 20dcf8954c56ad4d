// What a log call costs its caller: eight threads log at once to the file sink alone, and
// afterwards every line must be in the file, whole.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "logger/logger.h"

namespace {

// Each thread times its own calls with the steady clock, the timings are merged for the median and
// the 99th percentile, and the file is then read back and checked. With the argument 100,000 that
// makes 800,000 samples and as many expected lines.
void BM_LogDebugEightThreadsFileSink(benchmark::State& state) {
  const int threads = 8;
  const int calls = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const auto dir = std::filesystem::temp_directory_path() / "corvane-logbench";
    // Starting from an emptied folder keeps lines of an earlier run out of the count.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "corvane.log").string();
    auto log = logger::NewLogger({.OutFile = path, .Level = logger::Debug});

    std::vector<std::vector<std::int64_t>> costs(threads);
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
      callers.emplace_back([&, t] {
        // A thread writes to its own slot only and the outer vector never grows, so no lock
        // disturbs the timings; reserving keeps reallocation out of the loop.
        costs[t].reserve(calls);
        for (int i = 0; i < calls; ++i) {
          const auto start = std::chrono::steady_clock::now();
          log.LogDebug("thread %+v call %+v: %s", t, i, "the car is charging");
          costs[t].push_back((std::chrono::steady_clock::now() - start).count());
        }
      });
    }
    for (auto& c : callers) c.join();
    log.flush();

    std::vector<std::int64_t> all;
    for (auto& c : costs) all.insert(all.end(), c.begin(), c.end());
    std::sort(all.begin(), all.end());
    // The sorted samples are indexed directly: of 800,000, the median is element 400,000 and the
    // 99th percentile element 792,000.
    state.counters["median_us"] = double(all[all.size() / 2]) / 1000;
    state.counters["p99_us"] = double(all[all.size() * 99 / 100]) / 1000;

    // Every line whole: the text after the time stamp is exactly what was logged.
    std::ifstream in(path);
    std::vector<std::vector<bool>> seen(threads, std::vector<bool>(calls));
    std::int64_t lines = 0, whole = 0;
    // Lines rejected below still count here, so a total above whole_and_distinct means broken,
    // foreign or repeated ones.
    for (std::string line; std::getline(in, line); ++lines) {
      int t = -1, i = -1;
      const std::size_t at = line.find("] Debug: thread ");
      if (line.front() != '[' || at == std::string::npos) continue;
      if (std::sscanf(line.c_str() + at, "] Debug: thread %d call %d:", &t, &i) != 2) continue;
      if (t < 0 || t >= threads || i < 0 || i >= calls || seen[t][i]) continue;
      const std::string expected = "] Debug: thread " + std::to_string(t) + " call " +
                                   std::to_string(i) + ": the car is charging";
      // Comparing through to the end of the line catches text cut short or run together with
      // another call's, which sscanf alone would let pass.
      if (line.compare(at, std::string::npos, expected) != 0) continue;
      seen[t][i] = true;
      ++whole;
    }
    state.counters["lines"] = double(lines);
    state.counters["whole_and_distinct"] = double(whole);
    if (whole != std::int64_t{threads} * calls) state.SkipWithError("lines are missing or broken");
    std::filesystem::remove_all(dir);
  }
}
BENCHMARK(BM_LogDebugEightThreadsFileSink)
    ->Arg(100'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
