#pragma once
// The minimum run in a process of its own (e2e_minimum, bench/e2e/minimum_main.cc) on a state
// folder of its own, so that its CPU is read as the bot's is: by its process clock.
#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/e2e/sims.h"
#include "os/kept_process.h"

namespace bench {

class MinimumProcess {
 public:
  // Listens on `home` as `replier`'s account and reaches `tesla` with `accessToken`, for `team`
  // whose first vehicle is `vehicleId`; returns once its listener runs.
  MinimumProcess(const KeybaseHome& home, const TeslaSim& tesla, const std::string& accessToken,
                 const std::string& team, const std::string& vehicleId, const std::string& replier);

  // The texts it replies to a message `text` with, in order. Throws when it does not take them.
  void teach(const std::string& text, const std::vector<std::string>& replies);
  // Messages it did not answer in full so far.
  long failures();
  std::chrono::nanoseconds cpuTime() const;

 private:
  std::string exchange(const std::string& command);

  os::KeptProcess process_;
  clockid_t clock_{};
};

}  // namespace bench
