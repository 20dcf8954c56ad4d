/*
 * Narrows the calling thread's affinity mask to its highest-numbered allowed CPUs and puts the
 * saved mask back on destruction.
 */
#include "bench/e2e/cpu_pin.h"

#include <stdexcept>
#include <vector>

namespace bench {

CpuPin::CpuPin(int count) {
  if (count <= 0) return;
  if (::sched_getaffinity(0, sizeof before_, &before_) != 0) {
    throw std::runtime_error("sched_getaffinity failed");
  }
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &before_)) allowed.push_back(cpu);
  }
  if (static_cast<int>(allowed.size()) <= count) return;  // no fewer than it has already
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  // The return above keeps end() - count inside the vector; with CPUs 0-7 allowed and count 2,
  // this holds 6 and 7.
  const std::vector<int> last(allowed.end() - count, allowed.end());
  for (const int cpu : last) CPU_SET(cpu, &chosen);
  if (::sched_setaffinity(0, sizeof chosen, &chosen) != 0) {
    throw std::runtime_error("sched_setaffinity failed");
  }
  pinned_ = true;
  description_ = "CPUs";
  for (const int cpu : last) description_ += " " + std::to_string(cpu);
}

CpuPin::~CpuPin() {
  // Pid 0 means the calling thread, so the object must be destroyed on the thread that built it.
  if (pinned_) (void)::sched_setaffinity(0, sizeof before_, &before_);
}

}  // namespace bench
