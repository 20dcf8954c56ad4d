#pragma once
// Renewals of a team's token inside the process. A command that finds the token it starts from
// being renewed already waits for that renewal and takes its outcome, success or failure; one
// that starts from a token this process has renewed already takes the newest token without
// asking Tesla again. So a refresh token that Tesla allows once is used once, whichever commands
// need it, and a hung token endpoint costs the team's commands one request's time limit, not
// one each in turn.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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
  // supersedes. False when it could not: a later command offered the same token tries again.
  using Keep = std::function<bool(const tesla::AuthToken& renewed, const Supersedes& supersedes)>;
  // Waits before a write-back is tried again; tests hand in one that only records.
  using Pause = std::function<void(std::chrono::milliseconds)>;

  struct Limits {
    // A token kept from an earlier renewal is handed out while it is further than this from its
    // expiry, the margin the client itself renews at.
    std::chrono::seconds margin = tesla::Settings{}.renewMargin;
    // The longest a command waits for a renewal another command is running: one request's time
    // limit, which that renewal is bound by too.
    std::chrono::milliseconds waitLimit = tesla::Settings{}.requestTimeout;
    Pause pause;  // empty: sleep
  };

  TokenRenewals() : TokenRenewals(Limits{}) {}
  explicit TokenRenewals(Limits limits) : limits_(std::move(limits)) {}

  // The renewal of `stale`, a token of `team`, as a tesla::RenewalHook gives it: `renew` runs at
  // most once at a time per token, its outcome shared by every command that asks meanwhile, and
  // `keep` right after it, before any later renewal can start from the new refresh token. A
  // `stale` token renewed before gives the newest token (renewed again when it is about to
  // expire), offered to `keep` again while it is not kept.
  [[nodiscard]] base::Result<tesla::AuthToken> renew(const std::string& team,
                                                     const tesla::AuthToken& stale,
                                                     const tesla::RenewToken& renew,
                                                     const Keep& keep);

  // Commands of `team` waiting for a renewal under way.
  std::size_t waiting(const std::string& team) const;

  // Whether Tesla has refused to renew `token` of `team` in this process: the team must link its
  // account again.
  bool refused(const std::string& team, const tesla::AuthToken& token) const;
  // Whether Tesla has refused to renew any token of `team` in this process.
  bool anyRefused(const std::string& team) const;

  // The wait between two tries of a write-back.
  void pause(std::chrono::milliseconds howLong) const;

 private:
  struct Flight {
    bool done = false;
    base::Result<tesla::AuthToken> outcome = base::fail("the renewal has not ended");
  };
  // A token this process renewed, and the one it was renewed from.
  struct Renewed {
    std::string from;
    tesla::AuthToken to;
    bool kept = false;
  };
  // All guarded by mu_.
  struct Team {
    std::size_t waiters = 0;
    std::deque<Renewed> renewed;                             // a bounded few, newest last
    std::map<std::string, std::shared_ptr<Flight>> flights;  // by the token being renewed
    bool keeping = false;                                    // a write-back is under way
    std::deque<std::string> refused;                         // tokens Tesla would not renew
  };

  // The newest token renewed from `key`, through every renewal since; null when none.
  Renewed* newestFrom(Team& t, const std::string& key);
  bool supersedes(const std::string& team, const tesla::AuthToken& newest,
                  const tesla::AuthToken& token) const;
  // Hands `token` to `keep`, with the lock released meanwhile, after the write-back under way
  // (`waitTurn`) or unless one is under way.
  void keepUnlocked(std::unique_lock<std::mutex>& lock, const std::string& team,
                    const tesla::AuthToken& token, const Keep& keep, bool waitTurn);

  Limits limits_;
  mutable std::mutex mu_;
  std::condition_variable ended_;
  std::map<std::string, Team> teams_;
};

}  // namespace bot
