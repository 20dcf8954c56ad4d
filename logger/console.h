#pragma once
// Standard output for the console sink, written so that a reader that stalls cannot hold the
// writing thread for more than a short while.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "os/unique_fd.h"

namespace logger {

class Console {
 public:
  // How long one line may wait for the output to take it.
  static constexpr std::chrono::milliseconds kWriteBound{200};

  explicit Console(int fd, std::chrono::milliseconds bound = kWriteBound);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Writes one whole line (its line feed included) within the bound, or counts it as lost. The
  // first line that gets through after a loss is preceded by one line saying how many were lost.
  void writeLine(std::string_view line);
  // Lines lost before they reached this writer, counted and reported with its own.
  void countLost(std::size_t lines) { lost_ += lines; }
  std::size_t lost() const { return lost_; }

 private:
  enum class Kind { Blocking, NonBlocking, Socket };
  // Writes what it can of `text` before `deadline`; gives how many bytes went out.
  std::size_t writeUntil(std::string_view text, std::chrono::steady_clock::time_point deadline);

  int fd_;            // the descriptor written to
  os::UniqueFd own_;  // our own non-blocking opening of a pipe or terminal, when there is one
  Kind kind_ = Kind::Blocking;
  std::chrono::milliseconds bound_;
  // One line at a time, so lines never interleave; a line waits for its turn within its bound.
  std::mutex mutex_;
  std::condition_variable turnFree_;
  bool writing_ = false;
  std::atomic<std::size_t> lost_{0};
  bool stalled_ = false;  // the last line could not be written: later ones do not wait
  bool cut_ = false;      // a line was cut short; the next output starts on a line of its own
};

}  // namespace logger
