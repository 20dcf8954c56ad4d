/*
 * Decides whether an injected fault hits an operation and counts its firings down. findFault only
 * looks, takeFault also uses one firing up, and fireFault wraps that in lock, load and save for a
 * caller that has just a snapshot.
 */
#include "sim/keybase/faults.h"

#include <array>
#include <chrono>
#include <thread>

#include "sim/keybase/channel.h"

namespace sim {

bool isFaultOperation(std::string_view op) {
  static constexpr std::array<std::string_view, 11> kOperations{
      "kvstore.get",   "kvstore.put", "kvstore.del", "kvstore.list",           "chat.send",
      "chat.reaction", "chat.delete", "chat.edit",   "chat.advertisecommands", "status",
      "api-listen"};
  for (std::string_view known : kOperations) {
    if (known == op) return true;
  }
  return false;
}

const Fault* findFault(const State& state, std::string_view op, std::string_view team) {
  for (const Fault& fault : state.faults) {
    if (fault.op != op || fault.times == 0) continue;
    if (!fault.team.empty() && canonicalTeamName(fault.team) != canonicalTeamName(team)) continue;
    return &fault;
  }
  return nullptr;
}

std::optional<Fault> takeFault(State& state, std::string_view op, std::string_view team) {
  const Fault* found = findFault(state, op, team);
  if (found == nullptr) return std::nullopt;
  // Copied before the erase, which would leave found dangling; the copy keeps the count from
  // before the decrement. With times = 2 the first call leaves 1 and the second erases the fault.
  // A negative count isn't touched, so such a fault keeps firing.
  Fault fired = *found;
  auto it = state.faults.begin() + (found - state.faults.data());
  if (it->times > 0 && --it->times == 0) state.faults.erase(it);
  return fired;
}

base::Result<std::optional<Fault>> fireFault(const Home& home, const State& snapshot,
                                             std::string_view op, std::string_view team) {
  if (findFault(snapshot, op, team) == nullptr) return std::optional<Fault>();
  auto lock = HomeLock::acquire(home);
  if (!lock) return std::unexpected(lock.error());
  // The snapshot may be stale by now, so the choice is made again on a state read under the lock.
  auto state = loadState(home);
  if (!state) return std::unexpected(state.error());
  std::optional<Fault> fired = takeFault(*state, op, team);
  if (!fired) return fired;  // used up meanwhile by another run
  if (auto saved = saveState(home, *state); !saved) return std::unexpected(saved.error());
  return fired;
}

void sleepSeconds(double seconds) {
  if (seconds <= 0) return;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace sim
