/*
 * Reads a team's Tesla token from the Keybase key-value store and turns it into a client for a
 * command. getTeslaClient checks and decodes the stored value, then hooks renewals so that
 * TokenRenewals runs them and hands the result to keepRenewedToken. That function writes only over
 * a token the new one supersedes, so a team linked anew or unlinked meanwhile keeps its change.
 */
#include "bot/store.h"

#include "bot/bot.h"
#include "bot/reply.h"
#include "tesla/auth_token.h"

namespace bot {

std::string storedValue(const keybase::ChatMessage& m, const std::string& key) {
  // A failed read gives an empty string, just as an empty entry does. keepRenewedToken calls kvGet
  // itself because it has to tell the two apart.
  auto entry = k->kvGet(m.Channel.Name, kNamespace, key);
  return entry ? entry->EntryValue : std::string();
}

base::Result<> checkStoredSize(const std::string& key, const std::string& value) {
  if (value.size() <= kMaxStoredValueBytes) return {};
  return base::fail("the stored " + key + " is " + std::to_string(value.size()) +
                    " bytes, over the limit of " + std::to_string(kMaxStoredValueBytes));
}

bool isAuthenticated(const keybase::ChatMessage& m) {
  return !storedValue(m, kTokenKey).empty();
}

std::optional<tesla::TeslaClient> getTeslaClient(const keybase::ChatMessage& m) {
  if (!isAuthenticated(m)) {
    reply(m, "You are not authenticated.");
    return std::nullopt;
  }
  const std::string stored = storedValue(m, kTokenKey);
  if (auto size = checkStoredSize(kTokenKey, stored); !size) {
    reportFailure(m, "There was an retrieving token from KVStore.", size.error());
    return std::nullopt;
  }
  auto token = tesla::decodeAuthToken(stored);
  if (!token) {
    // The slip "an retrieving" is kept on purpose: users and tests know the sentence so.
    reportFailure(m, "There was an retrieving token from KVStore.", token.error());
    return std::nullopt;
  }
  auto client = settings.teslaClient(std::move(*token), settings.tesla);
  if (!client) {
    reportFailure(m, "There was an error logging in.", client.error());
    return std::nullopt;
  }
  // The hook leaves with the returned client, so it owns its copies of the team name and the
  // renewals pointer instead of referring to `m`.
  client->onRenewal([team = m.Channel.Name, renewals = settings.renewals](
                        const tesla::AuthToken& stale, const tesla::RenewToken& renew) {
    return renewals->renew(
        team, stale, renew,
        [&team](const tesla::AuthToken& renewed, const TokenRenewals::Supersedes& supersedes) {
          keepRenewedToken(team, renewed, supersedes);
        });
  });
  return std::move(*client);
}

void keepRenewedToken(const std::string& team, const tesla::AuthToken& renewed,
                      const TokenRenewals::Supersedes& supersedes) {
  auto entry = k->kvGet(team, kNamespace, kTokenKey);
  if (!entry) {
    log->LogError(
        "The renewed Tesla token of %+v was not stored: reading the stored one failed: %+v", team,
        entry.error().message);
    return;
  }
  // An oversized value is treated like one without a token: nothing is written over it.
  auto stored = checkStoredSize(kTokenKey, entry->EntryValue)
                    ? tesla::decodeAuthToken(entry->EntryValue)
                    : base::Result<std::optional<tesla::AuthToken>>(std::nullopt);
  if (!stored || !*stored) {
    log->LogDebug(
        "The renewed Tesla token of %+v was not stored: the team's link changed meanwhile", team);
    return;
  }
  const tesla::AuthToken& held = **stored;
  // Kept already, by the command whose renewal this was.
  if (held.AccessToken == renewed.AccessToken && held.RefreshToken == renewed.RefreshToken) return;
  if (!supersedes(held)) {
    log->LogDebug(
        "The renewed Tesla token of %+v was not stored: the team's link changed meanwhile", team);
    return;
  }
  // The revision ties the write to the entry read above: if that was revision 7, this asks for 8,
  // and Keybase refuses it when someone else has written 8 already.
  if (auto put = k->kvPut(team, kNamespace, kTokenKey, tesla::encodeAuthToken(renewed),
                          entry->Revision + 1);
      !put) {
    log->LogError("The renewed Tesla token of %+v was not stored: %+v", team, put.error().message);
  }
}

}  // namespace bot
