#pragma once
// Anti-replay counters: the highest counter seen and which of the 32 below it were seen too, so
// that messages arriving out of order are taken once each. The car keeps one per signer for its
// commands; the client keeps one per request for the car's encrypted answers.
#include <cstdint>

namespace tesla::vcp {

class CounterWindow {
 public:
  // Nothing seen yet: the first counter is taken, whatever it is.
  CounterWindow() = default;
  // `start` counts as seen, and everything below it is too old: a verifier's fresh state.
  explicit CounterWindow(std::uint32_t start) : highest_(start), started_(true) {}

  // True, and remembered, for a counter not seen before; false for a repeat or one too old to
  // tell. A refused counter changes nothing.
  bool accept(std::uint32_t counter);
  std::uint32_t highest() const { return highest_; }

 private:
  static constexpr std::uint32_t kSize = 32;
  std::uint32_t highest_ = 0;
  std::uint64_t below_ = 0;  // bit i: highest_ - 1 - i was seen
  bool started_ = false;
};

inline bool CounterWindow::accept(std::uint32_t counter) {
  if (!started_) {
    started_ = true;
    highest_ = counter;
    return true;
  }
  if (counter == highest_) return false;
  if (counter < highest_) {
    const std::uint32_t age = highest_ - counter;
    if (age > kSize) return false;
    const std::uint64_t bit = std::uint64_t{1} << (age - 1);
    if ((below_ & bit) != 0) return false;
    below_ |= bit;
    return true;
  }
  const std::uint32_t shift = counter - highest_;
  below_ = shift >= 64 ? 0 : below_ << shift;
  if (shift <= kSize) below_ |= std::uint64_t{1} << (shift - 1);
  below_ &= (std::uint64_t{1} << kSize) - 1;
  highest_ = counter;
  return true;
}

}  // namespace tesla::vcp
