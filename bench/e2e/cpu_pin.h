#pragma once
// Holds the calling thread to a few CPUs while it lives; threads and processes started meanwhile
// inherit that set, and the thread gets its own set back at the end. With the bot, its peers and
// the floors on the same few CPUs, both sides of a ratio run on the same caches and clocks; left
// to the scheduler on a large shared machine, each lands wherever a CPU is free, and the ratio
// moves with the placement.
#include <sched.h>

#include <string>

namespace bench {

class CpuPin {
 public:
  // The last `count` CPUs this thread may use (CPU 0 takes most interrupts); 0 pins nothing.
  explicit CpuPin(int count);
  ~CpuPin();
  CpuPin(const CpuPin&) = delete;
  CpuPin& operator=(const CpuPin&) = delete;

  // "CPUs 11-14", or "any CPU" when nothing was pinned.
  const std::string& description() const { return description_; }

 private:
  cpu_set_t before_{};
  bool pinned_ = false;
  std::string description_ = "any CPU";
};

}  // namespace bench
