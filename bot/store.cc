#include "bot/store.h"

#include "bot/bot.h"
#include "bot/reply.h"
#include "tesla/auth_token.h"

namespace bot {

std::string storedValue(const keybase::ChatMessage& m, const std::string& key) {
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
  return std::move(*client);
}

}  // namespace bot
