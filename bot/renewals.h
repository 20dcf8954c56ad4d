#pragma once
// Renewals of a team's token, one at a time per team inside the process. A command that finds its
// team's token being renewed waits for that renewal and takes its result; one that starts from a
// token this process has renewed already takes the newest token without asking Tesla again. So
// a refresh token that Tesla allows once is used once, whichever commands need it.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "tesla/auth_token.h"
#include "tesla/settings.h"

namespace bot {

class TokenRenewals {
 public:
  // Whether a token is one the newest has superseded.
  using Supersedes = std::function<bool(const tesla::AuthToken& token)>;
  // Keeps a renewed token where the team's next command finds it, in place of a token it
  // supersedes.
  using Keep = std::function<void(const tesla::AuthToken& renewed, const Supersedes& supersedes)>;

  // A token kept from an earlier renewal is handed out while it is further than `margin` from
  // its expiry, the margin the client itself renews at.
  explicit TokenRenewals(std::chrono::seconds margin = tesla::Settings{}.renewMargin)
      : margin_(margin) {}

  // The renewal of `stale`, a token of `team`, as a tesla::RenewalHook gives it: `renew` runs at
  // most once at a time per team, and `keep` right after it, before anyone else can use the new
  // refresh token. A `stale` token renewed before gives the newest token (renewed again when it
  // is about to expire), which is offered to `keep` again.
  [[nodiscard]] base::Result<tesla::AuthToken> renew(const std::string& team,
                                                     const tesla::AuthToken& stale,
                                                     const tesla::RenewToken& renew,
                                                     const Keep& keep);

  // Commands of `team` waiting for a renewal under way.
  std::size_t waiting(const std::string& team) const;

 private:
  struct Team {
    std::mutex renewing;      // held through one renewal and its keeping
    std::size_t waiters = 0;  // guarded by TokenRenewals::mu_
    // Guarded by `renewing`: the newest token, and the tokens it has superseded (access and
    // refresh token; a bounded few, newest last).
    std::optional<tesla::AuthToken> latest;
    std::deque<std::string> superseded;
  };
  std::shared_ptr<Team> teamOf(const std::string& team);

  std::chrono::seconds margin_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Team>> teams_;
};

}  // namespace bot
