#include "bot/store.h"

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
                                          keepRenewedToken(ctx, team, renewed, supersedes);
                                        });
  });
  return std::move(*client);
}

void keepRenewedToken(const Context& ctx, const std::string& team, const tesla::AuthToken& renewed,
                      const TokenRenewals::Supersedes& supersedes) {
  auto entry = ctx.chat->kvGet(team, kNamespace, kTokenKey);
  if (!entry) {
    ctx.log.LogError(
        "The renewed Tesla token of %+v was not stored: reading the stored one failed: %+v", team,
        entry.error().message);
    return;
  }
  auto stored = checkStoredSize(kTokenKey, entry->EntryValue)
                    ? tesla::decodeAuthToken(entry->EntryValue)
                    : base::Result<std::optional<tesla::AuthToken>>(std::nullopt);
  if (!stored || !*stored) {
    ctx.log.LogDebug(
        "The renewed Tesla token of %+v was not stored: the team's link changed meanwhile", team);
    return;
  }
  const tesla::AuthToken& held = **stored;
  // Kept already, by the command whose renewal this was.
  if (held.AccessToken == renewed.AccessToken && held.RefreshToken == renewed.RefreshToken) return;
  if (!supersedes(held)) {
    ctx.log.LogDebug(
        "The renewed Tesla token of %+v was not stored: the team's link changed meanwhile", team);
    return;
  }
  if (auto put = ctx.chat->kvPut(team, kNamespace, kTokenKey, tesla::encodeAuthToken(renewed),
                                 entry->Revision + 1);
      !put) {
    ctx.log.LogError("The renewed Tesla token of %+v was not stored: %+v", team,
                     put.error().message);
  }
}

}  // namespace bot
