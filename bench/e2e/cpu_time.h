#pragma once
// CPU time read off a clock: this thread's by default, or another thread's or process's clock
// (pthread_getcpuclockid, clock_getcpuclockid), to the nanosecond.
#include <time.h>

#include <chrono>

namespace bench {

inline std::chrono::nanoseconds cpuTime(clockid_t clock = CLOCK_THREAD_CPUTIME_ID) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace bench
