#pragma once
// A long-running child whose standard output is read line by line (the chat listener, say).
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "os/child_process.h"
#include "os/environment.h"
#include "os/pipe_poll.h"
#include "os/unique_fd.h"

namespace os {

class ProcessLineReader {
 public:
  // Lines longer than this are skipped whole rather than held in memory.
  static constexpr std::size_t kMaxLineLength = 4 << 20;

  // Starts argv (argv[0] found on PATH, no shell) with the null device as its input, and `env`
  // (when given) instead of this process's environment.
  [[nodiscard]] static base::Result<ProcessLineReader> start(const std::vector<std::string>& argv,
                                                             const Environment* env = nullptr);

  ProcessLineReader(ProcessLineReader&&) noexcept = default;
  ProcessLineReader& operator=(ProcessLineReader&&) noexcept = default;
  // Kills (SIGKILL) and reaps the child if it still runs.
  ~ProcessLineReader() = default;

  // The next line of output without its line feed; blocks until one is whole. Nothing once the
  // output has ended or the child has exited (what it wrote before is still given, a last line
  // without a line feed too), or after interrupt().
  std::optional<std::string> nextLine();

  // Makes the current and every later nextLine() return nothing. Safe from any thread while the
  // reader exists; this is how a reader blocked on a silent child is stopped.
  void interrupt();
  bool interrupted() const { return pipes_.woken(); }

  // Waits up to `grace` for the child to end, kills it if it has not, and gives how it ended.
  ExitStatus finish(std::chrono::milliseconds grace);

  // The last non-empty line the child wrote on its standard error (kept, never parsed).
  const std::string& lastErrorLine() const { return lastErrorLine_; }

 private:
  ProcessLineReader(SpawnedProcess spawned, UniqueFd wake);
  void takeErrorLines();
  void dropOutputOfExitedChild();

  UniqueFd wake_;  // an eventfd, written by interrupt(); ends the waits of pipes_
  PipePoll pipes_;
  std::size_t scanned_ = 0;  // pipes_.out()[0, scanned_) holds no line feed
  bool skipping_ = false;    // inside an over-long line: dropped up to its line feed
  std::string lastErrorLine_;
};

}  // namespace os
