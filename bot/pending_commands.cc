#include "bot/pending_commands.h"

#include <map>
#include <mutex>
#include <utility>

namespace bot {

struct PendingCommands::State {
  struct Waiting {
    Entry entry;
    base::TimerQueue::Id timer = 0;
  };
  struct Team {
    std::uint64_t lastNumber = 0;
    std::map<std::uint64_t, Waiting> waiting;
  };

  std::mutex mutex;
  std::map<std::string, Team> teams;
  std::size_t total = 0;

  // Under the lock: the command, out of the list; a team left with none is forgotten, so its
  // numbers start from 1 again.
  std::optional<Waiting> take(const std::string& team, std::uint64_t number) {
    auto t = teams.find(team);
    if (t == teams.end()) return std::nullopt;
    auto w = t->second.waiting.find(number);
    if (w == t->second.waiting.end()) return std::nullopt;
    Waiting out = std::move(w->second);
    t->second.waiting.erase(w);
    --total;
    if (t->second.waiting.empty()) teams.erase(t);
    return out;
  }
};

PendingCommands::PendingCommands(Limits limits, base::TimerQueue& timers)
    : limits_(limits), timers_(timers), state_(std::make_shared<State>()) {}

PendingCommands::~PendingCommands() {
  std::vector<base::TimerQueue::Id> timers;
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& [name, team] : state_->teams) {
      for (const auto& [number, w] : team.waiting) timers.push_back(w.timer);
    }
    state_->teams.clear();
    state_->total = 0;
  }
  for (const base::TimerQueue::Id id : timers) (void)timers_.cancel(id);
}

std::expected<std::uint64_t, PendingCommands::Refusal> PendingCommands::reserve(
    const std::string& team, Entry entry) {
  std::lock_guard lock(state_->mutex);
  if (state_->total >= limits_.total) return std::unexpected(Refusal::allFull);
  if (auto t = state_->teams.find(team);
      t != state_->teams.end() && t->second.waiting.size() >= limits_.perTeam) {
    return std::unexpected(Refusal::teamFull);
  }
  if (limits_.perTeam == 0) return std::unexpected(Refusal::teamFull);
  State::Team& t = state_->teams[team];
  entry.number = ++t.lastNumber;
  const std::uint64_t number = entry.number;
  t.waiting.emplace(number, State::Waiting{std::move(entry), 0});
  ++state_->total;
  return number;
}

void PendingCommands::start(const std::string& team, std::uint64_t number,
                            std::chrono::nanoseconds delay, Run run) {
  // The task holds the list weakly: once the list is gone, a task that was already on its way
  // finds nothing to run.
  const base::TimerQueue::Id timer = timers_.runAfter(
      delay, [weak = std::weak_ptr<State>(state_), team, number, run = std::move(run)] {
        const std::shared_ptr<State> s = weak.lock();
        if (!s) return;
        std::optional<State::Waiting> due;
        {
          std::lock_guard lock(s->mutex);
          due = s->take(team, number);
        }
        if (due) run(due->entry);
      });
  {
    std::lock_guard lock(state_->mutex);
    if (auto t = state_->teams.find(team); t != state_->teams.end()) {
      if (auto w = t->second.waiting.find(number); w != t->second.waiting.end()) {
        w->second.timer = timer;
        return;
      }
    }
  }
  // It ran at once, or was cancelled before its wait began.
  (void)timers_.cancel(timer);
}

std::vector<PendingCommands::Entry> PendingCommands::list(const std::string& team) const {
  std::vector<Entry> out;
  std::lock_guard lock(state_->mutex);
  auto t = state_->teams.find(team);
  if (t == state_->teams.end()) return out;
  for (const auto& [number, w] : t->second.waiting) out.push_back(w.entry);
  return out;
}

std::optional<PendingCommands::Entry> PendingCommands::cancel(const std::string& team,
                                                              std::uint64_t number) {
  std::optional<State::Waiting> taken;
  {
    std::lock_guard lock(state_->mutex);
    taken = state_->take(team, number);
  }
  if (!taken) return std::nullopt;
  (void)timers_.cancel(taken->timer);
  return std::move(taken->entry);
}

std::size_t PendingCommands::cancelAll(const std::string& team) {
  std::vector<base::TimerQueue::Id> timers;
  {
    std::lock_guard lock(state_->mutex);
    auto t = state_->teams.find(team);
    if (t == state_->teams.end()) return 0;
    for (const auto& [number, w] : t->second.waiting) timers.push_back(w.timer);
    state_->total -= t->second.waiting.size();
    state_->teams.erase(t);
  }
  for (const base::TimerQueue::Id id : timers) (void)timers_.cancel(id);
  return timers.size();
}

}  // namespace bot
