// Remote start: the account password is kept in the team's store while remote start is enabled.
#include "base/words.h"
#include "bot/bot.h"
#include "bot/reply.h"
#include "bot/store.h"

namespace bot {

void enableStart(keybase::ChatMessage m) {
  const std::vector<std::string> parts = base::splitWords(m.Content.Text->Body);
  if (parts.size() != 3 || parts[1].find("accept") == std::string::npos) {
    reply(m,
          "You must 'accept' this command and supply your password. This command is not as "
          "safe, as it stores your password in KVStore.");
    return;
  }
  // The store refuses an empty value; an empty password leaves remote start disabled instead,
  // which is where storing it would have led.
  auto stored = parts[2].empty() ? k->kvDelete(m.Channel.Name, kNamespace, kStartPassKey)
                                 : k->kvPut(m.Channel.Name, kNamespace, kStartPassKey, parts[2]);
  if (!stored) {
    reportFailure(m, "There was an error storing your password.", stored.error());
  }
}

void disableStart(keybase::ChatMessage m) {
  if (auto del = k->kvDelete(m.Channel.Name, kNamespace, kStartPassKey); !del) {
    reportFailure(m, "There was an error deleting your password.", del.error());
  }
}

void startVehicle(keybase::ChatMessage m) {
  std::optional<SelectedVehicle> v = getVehicle(m);
  if (!v) return;
  const std::string password = storedValue(m, kStartPassKey);
  if (password.empty()) {
    reply(m, "You must first !enablestart to use this command.");
    return;
  }
  if (auto size = checkStoredSize(kStartPassKey, password); !size) {
    reportFailure(m, "There was an error starting your vehicle.", size.error());
    return;
  }
  // The client masks the password in every error text it makes.
  if (auto r = v->client.remoteStartDrive(v->vehicle, password); !r) {
    reportFailure(m, "There was an error starting your vehicle.", r.error());
    return;
  }
  reply(m, "Your vehicle has been started!");
}

}  // namespace bot
