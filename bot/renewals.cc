#include "bot/renewals.h"

#include <algorithm>
#include <thread>

namespace bot {

namespace {

// Enough for a stored token left behind by several failed write-backs; a refresh token lasts
// months, renewals come every few hours.
constexpr std::size_t kRenewedKept = 16;
constexpr std::size_t kRefusedKept = 16;

std::string keyOf(const tesla::AuthToken& t) {
  return t.AccessToken + '\n' + t.RefreshToken;
}

template <class T>
void pushBounded(std::deque<T>& into, T value, std::size_t bound) {
  into.push_back(std::move(value));
  while (into.size() > bound) into.pop_front();
}

// Follows the renewals from the token of `key` on, handing each to `step` until it returns true;
// a chain is at most as long as what is kept.
template <class Renewals, class Step>
void followRenewals(Renewals& renewed, std::string key, const Step& step) {
  for (std::size_t i = 0; i < renewed.size(); ++i) {
    const auto next =
        std::ranges::find_if(renewed, [&key](const auto& r) { return r.from == key; });
    if (next == renewed.end() || step(*next)) return;
    key = keyOf(next->to);
  }
}

}  // namespace

TokenRenewals::Renewed* TokenRenewals::newestFrom(Team& t, const std::string& key) {
  Renewed* newest = nullptr;
  followRenewals(t.renewed, key, [&newest](Renewed& r) {
    newest = &r;
    return false;
  });
  return newest;
}

bool TokenRenewals::supersedes(const std::string& team, const tesla::AuthToken& newest,
                               const tesla::AuthToken& token) const {
  std::lock_guard lock(mu_);
  const auto it = teams_.find(team);
  if (it == teams_.end()) return false;
  const std::string target = keyOf(newest);
  bool found = false;
  followRenewals(it->second.renewed, keyOf(token), [&found, &target](const Renewed& r) {
    found = keyOf(r.to) == target;
    return found;
  });
  return found;
}

void TokenRenewals::keepUnlocked(std::unique_lock<std::mutex>& lock, const std::string& team,
                                 const tesla::AuthToken& token, const Keep& keep, bool waitTurn) {
  Team& t = teams_[team];
  if (!keep || (t.keeping && !waitTurn)) return;
  // One write-back at a time per team, so that an older token's cannot land after a newer one's.
  ended_.wait(lock, [&t] { return !t.keeping; });
  const std::string key = keyOf(token);
  if (std::ranges::any_of(t.renewed,
                          [&key](const Renewed& r) { return r.kept && keyOf(r.to) == key; })) {
    return;
  }
  t.keeping = true;
  lock.unlock();
  const Supersedes supersedes = [this, &team, &token](const tesla::AuthToken& held) {
    return this->supersedes(team, token, held);
  };
  const bool kept = keep(token, supersedes);
  lock.lock();
  t.keeping = false;
  for (Renewed& r : t.renewed) {
    if (keyOf(r.to) == key) r.kept = r.kept || kept;
  }
  ended_.notify_all();
}

std::size_t TokenRenewals::waiting(const std::string& team) const {
  std::lock_guard lock(mu_);
  const auto it = teams_.find(team);
  return it == teams_.end() ? 0 : it->second.waiters;
}

bool TokenRenewals::refused(const std::string& team, const tesla::AuthToken& token) const {
  std::lock_guard lock(mu_);
  const auto it = teams_.find(team);
  return it != teams_.end() &&
         std::ranges::find(it->second.refused, keyOf(token)) != it->second.refused.end();
}

bool TokenRenewals::anyRefused(const std::string& team) const {
  std::lock_guard lock(mu_);
  const auto it = teams_.find(team);
  return it != teams_.end() && !it->second.refused.empty();
}

void TokenRenewals::pause(std::chrono::milliseconds howLong) const {
  if (limits_.pause) {
    limits_.pause(howLong);
  } else {
    std::this_thread::sleep_for(howLong);
  }
}

base::Result<tesla::AuthToken> TokenRenewals::renew(const std::string& team,
                                                    const tesla::AuthToken& stale,
                                                    const tesla::RenewToken& renew,
                                                    const Keep& keep) {
  std::unique_lock lock(mu_);
  // A std::map keeps its entries where they are, so `t` stays valid while the lock is let go.
  Team& t = teams_[team];
  // Start from the newest token when `stale` is one this process renewed already.
  tesla::AuthToken from = stale;
  if (const Renewed* newest = newestFrom(t, keyOf(stale))) {
    const tesla::AuthToken& latest = newest->to;
    if (latest.Expiry.isZero() ||
        latest.Expiry > base::WallTime::now().plus(std::chrono::nanoseconds(limits_.margin))) {
      tesla::AuthToken token = latest;
      // The store may still hold an older token when keeping failed before: try again.
      if (!newest->kept) keepUnlocked(lock, team, token, keep, false);
      return token;
    }
    from = latest;
  }
  const std::string fromKey = keyOf(from);
  if (const auto running = t.flights.find(fromKey); running != t.flights.end()) {
    const std::shared_ptr<Flight> flight = running->second;
    ++t.waiters;
    const bool ended = ended_.wait_for(lock, limits_.waitLimit, [&flight] { return flight->done; });
    --t.waiters;
    if (!ended) {
      return base::fail(base::Cause::unreachable,
                        "renewing the Tesla access token: the renewal another command started "
                        "did not end within " +
                            std::to_string(limits_.waitLimit.count()) + " ms");
    }
    return flight->outcome;
  }
  const auto flight = std::make_shared<Flight>();
  t.flights.emplace(fromKey, flight);
  lock.unlock();
  base::Result<tesla::AuthToken> renewed = renew(from);
  lock.lock();
  t.flights.erase(fromKey);
  if (renewed) {
    if (keyOf(*renewed) != fromKey)
      pushBounded(t.renewed, Renewed{fromKey, *renewed}, kRenewedKept);
  } else if (renewed.error().cause == base::Cause::linkRefused) {
    for (const std::string& key : {keyOf(stale), fromKey}) {
      if (std::ranges::find(t.refused, key) == t.refused.end()) {
        pushBounded(t.refused, key, kRefusedKept);
      }
    }
  }
  flight->outcome = renewed;
  flight->done = true;
  ended_.notify_all();
  // The commands that waited go on with the new access token meanwhile; no later renewal starts
  // from the new refresh token before it is kept or found here.
  if (renewed) keepUnlocked(lock, team, *renewed, keep, true);
  return renewed;
}

}  // namespace bot
