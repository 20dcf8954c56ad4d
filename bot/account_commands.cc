// Linking a Tesla account to a Keybase team, and forgetting it again.
#include "base/words.h"
#include "bot/bot.h"
#include "bot/login.h"
#include "bot/reply.h"
#include "bot/store.h"

namespace bot {

void authenticate(keybase::ChatMessage m) {
  log->PanicSafe([&] {
    if (isAuthenticated(m)) {
      reply(m, "You have already authenticated (please use !reset to reset.");
      return;
    }
    if (!m.IsEphemeral) {
      reply(m, "Please remember to delete your message after we have authenticated!");
    }
    const std::vector<std::string> parts = base::splitWords(m.Content.Text->Body);
    if (parts.size() != 3) {
      reply(m,
            "Invalid input for command authenticate. Requires username and password. This "
            "information is not stored in keybase, or logged.");
      return;
    }
    // A username is an e-mail address, so "token" names no account: the third word is then a
    // refresh token the user got elsewhere, exchanged instead of a sign-in.
    auto token = parts[1] == "token" ? loginWithRefreshToken(parts[2]) : login(parts[1], parts[2]);
    if (!token) {
      reportFailure(m, "There was an error logging in.", token.error());
      return;
    }
    log->LogDebug("Token created for %+v", m.Sender.Username);
    auto put = k->kvPut(m.Channel.Name, kNamespace, kTokenKey, *token);
    if (!put) {
      reportFailure(m, "There was an error storing your auth token.", put.error());
      return;
    }
    (void)k->react(m.ConvID, m.Id, ":car:");
    (void)k->deleteMessage(m.ConvID, m.Id);
    reply(m, "You're all set!");
  });
}

void reset(keybase::ChatMessage m) {
  constexpr const char* kFailure = "There was an error resetting your authentication.";
  if (auto del = k->kvDelete(m.Channel.Name, kNamespace, kTokenKey); !del) {
    reportFailure(m, kFailure, del.error());
    return;
  }
  if (auto del = k->kvDelete(m.Channel.Name, kNamespace, kStartPassKey); !del) {
    reportFailure(m, kFailure, del.error());
  }
}

}  // namespace bot
