#pragma once
// The wait before the chat listener is started again.
#include <algorithm>
#include <chrono>

namespace keybase {

// Waits double from `first` up to `max` while runs keep ending early; a run that lasted
// `healthyRun` or longer brings the next wait back to `first`.
class ListenBackoff {
 public:
  ListenBackoff(std::chrono::milliseconds first, std::chrono::milliseconds max,
                std::chrono::milliseconds healthyRun)
      : first_(first), max_(max), healthyRun_(healthyRun), next_(first) {}

  // The wait after a run that lasted `run`.
  std::chrono::milliseconds after(std::chrono::steady_clock::duration run) {
    if (run >= healthyRun_) next_ = first_;
    const auto wait = next_;
    next_ = std::min(next_ * 2, max_);
    return wait;
  }

 private:
  std::chrono::milliseconds first_, max_, healthyRun_, next_;
};

}  // namespace keybase
