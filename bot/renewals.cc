#include "bot/renewals.h"

#include <algorithm>

namespace bot {

namespace {

// Enough for a stored token left behind by several failed write-backs; a refresh token lasts
// months, renewals come every few hours.
constexpr std::size_t kSupersededKept = 16;

std::string keyOf(const tesla::AuthToken& t) {
  return t.AccessToken + '\n' + t.RefreshToken;
}

}  // namespace

std::shared_ptr<TokenRenewals::Team> TokenRenewals::teamOf(const std::string& team) {
  std::lock_guard lock(mu_);
  auto& entry = teams_[team];
  if (!entry) entry = std::make_shared<Team>();
  ++entry->waiters;
  return entry;
}

std::size_t TokenRenewals::waiting(const std::string& team) const {
  std::lock_guard lock(mu_);
  const auto it = teams_.find(team);
  return it == teams_.end() ? 0 : it->second->waiters;
}

base::Result<tesla::AuthToken> TokenRenewals::renew(const std::string& team,
                                                    const tesla::AuthToken& stale,
                                                    const tesla::RenewToken& renew,
                                                    const Keep& keep) {
  const std::shared_ptr<Team> t = teamOf(team);
  std::unique_lock renewing(t->renewing);
  {
    std::lock_guard lock(mu_);
    --t->waiters;
  }
  // Start from the newest token when `stale` is one this process renewed already (or that one).
  tesla::AuthToken from = stale;
  const std::string staleKey = keyOf(stale);
  const Supersedes supersedes = [&t](const tesla::AuthToken& token) {
    return std::ranges::find(t->superseded, keyOf(token)) != t->superseded.end();
  };
  if (t->latest && (keyOf(*t->latest) == staleKey ||
                    std::ranges::find(t->superseded, staleKey) != t->superseded.end())) {
    const tesla::AuthToken& latest = *t->latest;
    if (latest.Expiry.isZero() ||
        latest.Expiry > base::WallTime::now().plus(std::chrono::nanoseconds(margin_))) {
      // The store may still hold an older token when keeping failed before: try again.
      if (keep) keep(latest, supersedes);
      return latest;
    }
    from = latest;
  }
  auto renewed = renew(from);
  if (!renewed) return renewed;
  for (const std::string& key : {staleKey, keyOf(from)}) {
    if (std::ranges::find(t->superseded, key) == t->superseded.end()) t->superseded.push_back(key);
  }
  while (t->superseded.size() > kSupersededKept) t->superseded.pop_front();
  t->latest = *renewed;
  if (keep) keep(*renewed, supersedes);
  return renewed;
}

}  // namespace bot
