#pragma once
// What the bot keeps for a Keybase team lives in that team's key-value store, addressed by the
// conversation's channel name: the linked account's token and the remote-start password.
#include <cstddef>
#include <optional>
#include <string>

#include "base/result.h"
#include "bot/context.h"
#include "bot/renewals.h"
#include "keybase/chat_types.h"
#include "tesla/auth_token.h"
#include "tesla/client.h"

namespace bot {

inline constexpr const char* kNamespace = "corvane";
inline constexpr const char* kTokenKey = "authtok";
inline constexpr const char* kStartPassKey = "startPass";

// The largest stored value the bot reads: any member can write the team's store, and a token or
// a password is far smaller.
inline constexpr std::size_t kMaxStoredValueBytes = std::size_t{16} * 1024;

// The entry's value; empty when it is missing or the read failed.
std::string storedValue(const Context& ctx, const keybase::ChatMessage& m, const std::string& key);
// A value of `key` over kMaxStoredValueBytes is refused before anything reads it.
[[nodiscard]] base::Result<> checkStoredSize(const std::string& key, const std::string& value);

bool isAuthenticated(const Context& ctx, const keybase::ChatMessage& m);

// A client for the team's linked account, or nothing once the user has been told why not. A token
// it renews replaces the stored one (keepRenewedToken), and renewals of one team wait for each
// other (settings.renewals).
std::optional<tesla::TeslaClient> getTeslaClient(const Context& ctx, const keybase::ChatMessage& m);

// Writes `renewed` under "authtok" of `team` in place of a token it supersedes, unless the store
// holds it already or a token it does not supersede (a reset or a new link came in between); the
// write names the revision it read, so one that lands between the read and the write makes it
// fail. A failed read or write is tried again a few times (settings.renewals pauses between);
// when every try failed it is logged at error level, naming the team, and false is returned:
// the process keeps the token (settings.renewals), but the store still holds one Tesla will
// refuse once this one is used, so after a restart the team must link again. The command that
// renewed goes on with its token either way.
bool keepRenewedToken(const Context& ctx, const std::string& team, const tesla::AuthToken& renewed,
                      const TokenRenewals::Supersedes& supersedes);

// When Tesla has refused to renew the team's stored token, tells the team so and how to link
// again, and returns true: `!auth` then goes on as for a team without a link.
bool tellRefusedLink(const Context& ctx, const keybase::ChatMessage& m);

}  // namespace bot
