#include "bot/store.h"

#include <array>
#include <chrono>

#include "bot/reply.h"
#include "tesla/auth_token.h"

namespace bot {

std::string storedValue(const Context& ctx, const keybase::ChatMessage& m, const std::string& key) {
  auto entry = ctx.chat->kvGet(m.Channel.Name, kNamespace, key);
  return entry ? entry->EntryValue : std::string();
}

base::Result<> checkStoredSize(const std::string& key, const std::string& value) {
  if (value.size() <= kMaxStoredValueBytes) return {};
  return base::fail("the stored " + key + " is " + std::to_string(value.size()) +
                    " bytes, over the limit of " + std::to_string(kMaxStoredValueBytes));
}

bool isAuthenticated(const Context& ctx, const keybase::ChatMessage& m) {
  return !storedValue(ctx, m, kTokenKey).empty();
}

std::optional<tesla::TeslaClient> getTeslaClient(const Context& ctx,
                                                 const keybase::ChatMessage& m) {
  if (!isAuthenticated(ctx, m)) {
    if (clearReplies(ctx)) {
      answer(ctx, m, base::format(replyTexts().notLinked, m.Channel.Name), "refused: not linked");
    } else {
      reply(ctx, m, "You are not authenticated.");
    }
    return std::nullopt;
  }
  // Read a second time on purpose, not taken from the test above: the two reads are two
  // requests, and a reset that lands between them must be answered as a token that cannot be
  // retrieved, not by a command run on the token just removed. One read would save a keybase
  // request per command and change that answer.
  const std::string stored = storedValue(ctx, m, kTokenKey);
  // The slip "an retrieving" is kept on purpose: users and tests know the sentence so.
  const std::string_view unreadable = clearReplies(ctx)
                                          ? replyTexts().tokenUnreadable
                                          : "There was an retrieving token from KVStore.";
  if (auto size = checkStoredSize(kTokenKey, stored); !size) {
    reportFailure(ctx, m, unreadable, size.error());
    return std::nullopt;
  }
  auto token = tesla::decodeAuthToken(stored);
  if (!token) {
    reportFailure(ctx, m, unreadable, token.error());
    return std::nullopt;
  }
  auto client = ctx.settings.teslaClient(std::move(*token), ctx.settings.tesla);
  if (!client) {
    reportFailure(ctx, m, "There was an error logging in.", client.error());
    return std::nullopt;
  }
  // The client serves this one command, and the context outlives every command.
  client->onRenewal([&ctx, team = m.Channel.Name](const tesla::AuthToken& stale,
                                                  const tesla::RenewToken& renew) {
    return ctx.settings.renewals->renew(team, stale, renew,
                                        [&ctx, &team](const tesla::AuthToken& renewed,
                                                      const TokenRenewals::Supersedes& supersedes) {
                                          return keepRenewedToken(ctx, team, renewed, supersedes);
                                        });
  });
  return std::move(*client);
}

namespace {

using namespace std::chrono_literals;

// The waits between the tries of a write-back: a store that refused once (a kept keybase process
// restarting, a revision another write took) often takes the next.
constexpr std::array<std::chrono::milliseconds, 2> kWriteBackPauses = {250ms, 1000ms};

// One try of the write-back; it fails only where another try may do better.
base::Result<> writeBack(const Context& ctx, const std::string& team,
                         const tesla::AuthToken& renewed,
                         const TokenRenewals::Supersedes& supersedes) {
  auto entry = ctx.chat->kvGet(team, kNamespace, kTokenKey);
  if (!entry) return base::fail("reading the stored one failed: " + entry.error().message);
  auto stored = checkStoredSize(kTokenKey, entry->EntryValue)
                    ? tesla::decodeAuthToken(entry->EntryValue)
                    : base::Result<std::optional<tesla::AuthToken>>(std::nullopt);
  // Kept already, by the command whose renewal this was.
  if (stored && *stored && (*stored)->AccessToken == renewed.AccessToken &&
      (*stored)->RefreshToken == renewed.RefreshToken) {
    return {};
  }
  if (!stored || !*stored || !supersedes(**stored)) {
    ctx.log.LogDebug(
        "The renewed Tesla token of %+v was not stored: the team's link changed meanwhile", team);
    return {};
  }
  if (auto put = ctx.chat->kvPut(team, kNamespace, kTokenKey, tesla::encodeAuthToken(renewed),
                                 entry->Revision + 1);
      !put) {
    return std::unexpected(put.error());
  }
  return {};
}

}  // namespace

bool keepRenewedToken(const Context& ctx, const std::string& team, const tesla::AuthToken& renewed,
                      const TokenRenewals::Supersedes& supersedes) {
  base::Result<> kept = writeBack(ctx, team, renewed, supersedes);
  for (const std::chrono::milliseconds pause : kWriteBackPauses) {
    if (kept) return true;
    ctx.settings.renewals->pause(pause);
    kept = writeBack(ctx, team, renewed, supersedes);
  }
  if (kept) return true;
  ctx.log.LogError(
      "The renewed Tesla token of %+v was not stored: %+v (tried %+v times). This process goes "
      "on with it, but the store holds one Tesla will refuse: after a restart the team must link "
      "its Tesla account again (corvane link %+v)",
      team, kept.error().message, kWriteBackPauses.size() + 1, team);
  return false;
}

bool tellRefusedLink(const Context& ctx, const keybase::ChatMessage& m) {
  const std::string& team = m.Channel.Name;
  // Nothing to read unless this process has seen Tesla refuse one of the team's tokens.
  if (!ctx.settings.renewals->anyRefused(team)) return false;
  const std::string stored = storedValue(ctx, m, kTokenKey);
  if (!checkStoredSize(kTokenKey, stored)) return false;
  auto token = tesla::decodeAuthToken(stored);
  if (!token || !*token || !ctx.settings.renewals->refused(team, **token)) return false;
  // The team's name goes in as a value, never read as a format.
  reply(ctx, m,
        "Tesla has refused this team's link to its account, so it must be linked again: send !auth "
        "token followed by a refresh token, or ask the bot's operator to run corvane link %s",
        team);
  return true;
}

}  // namespace bot
