#pragma once
// The delayed commands that wait, per team: numbered so a member can list and cancel them, and
// counted, so that no team (and no crowd of strangers' conversations) can keep the bot waiting
// on more than a generous number at once.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/time_text.h"
#include "base/timer_queue.h"

namespace bot {

// Generous for a family: no test or household comes near them; they bound what a flood costs.
struct PendingLimits {
  std::size_t perTeam = 5000;
  std::size_t total = 20'000;
};

class PendingCommands {
 public:
  using Limits = PendingLimits;
  struct Entry {
    std::uint64_t number = 0;  // from 1 in each team
    std::string command;       // as the confirmation shows it: secrets masked
    base::WallTime due;
    std::string member;
  };
  enum class Refusal { teamFull, allFull };
  using Run = std::function<void(const Entry& entry)>;

  explicit PendingCommands(Limits limits = {}, base::TimerQueue& timers = base::globalTimers());
  // What still waits is cancelled: its tasks hold the context that is going.
  ~PendingCommands();
  PendingCommands(const PendingCommands&) = delete;
  PendingCommands& operator=(const PendingCommands&) = delete;

  // Counts a command of `team` that is about to wait, and gives its number (entry.number is
  // ignored); refused when a limit is reached.
  [[nodiscard]] std::expected<std::uint64_t, Refusal> reserve(const std::string& team, Entry entry);
  // The wait of a reserved command: when due, and if not cancelled meanwhile, it leaves the
  // list and `run` gets it on a task of the pool.
  void start(const std::string& team, std::uint64_t number, std::chrono::nanoseconds delay,
             Run run);
  // The team's waiting commands, by number.
  [[nodiscard]] std::vector<Entry> list(const std::string& team) const;
  // Takes a waiting command out; nothing when there is none of that number.
  std::optional<Entry> cancel(const std::string& team, std::uint64_t number);
  // Takes every waiting command of the team out; how many there were.
  std::size_t cancelAll(const std::string& team);

  [[nodiscard]] const Limits& limits() const { return limits_; }

 private:
  struct State;
  const Limits limits_;
  base::TimerQueue& timers_;
  std::shared_ptr<State> state_;
};

}  // namespace bot
