#include "bot/account_commands.h"

#include "base/words.h"
#include "bot/login.h"
#include "bot/reply.h"
#include "bot/store.h"

namespace bot {

void authenticate(const Context& ctx, keybase::ChatMessage m) {
  ctx.log.PanicSafe([&] {
    if (isAuthenticated(ctx, m) && !tellRefusedLink(ctx, m)) {
      reply(ctx, m, "You have already authenticated (please use !reset to reset.");
      return;
    }
    if (!m.IsEphemeral) {
      reply(ctx, m, "Please remember to delete your message after we have authenticated!");
    }
    const std::vector<std::string> parts = base::splitWords(m.Content.Text->Body);
    if (parts.size() != 3) {
      reply(ctx, m,
            "Invalid input for command authenticate. Requires username and password. This "
            "information is not stored in keybase, or logged.");
      return;
    }
    // A username is an e-mail address, so "token" names no account: the third word is then a
    // refresh token the user got elsewhere, exchanged instead of a sign-in.
    auto token =
        parts[1] == "token" ? loginWithRefreshToken(ctx, parts[2]) : login(ctx, parts[1], parts[2]);
    if (!token) {
      reportFailure(ctx, m, "There was an error logging in.", token.error());
      return;
    }
    ctx.log.LogDebug("Token created for %+v", m.Sender.Username);
    auto put = ctx.chat->kvPut(m.Channel.Name, kNamespace, kTokenKey, *token);
    if (!put) {
      reportFailure(ctx, m, "There was an error storing your auth token.", put.error());
      return;
    }
    (void)ctx.chat->react(m.ConvID, m.Id, ":car:");
    (void)ctx.chat->deleteMessage(m.ConvID, m.Id);
    reply(ctx, m, "You're all set!");
  });
}

void reset(const Context& ctx, keybase::ChatMessage m) {
  constexpr const char* kFailure = "There was an error resetting your authentication.";
  if (auto del = ctx.chat->kvDelete(m.Channel.Name, kNamespace, kTokenKey); !del) {
    reportFailure(ctx, m, kFailure, del.error());
    return;
  }
  if (auto del = ctx.chat->kvDelete(m.Channel.Name, kNamespace, kStartPassKey); !del) {
    reportFailure(ctx, m, kFailure, del.error());
  }
}

}  // namespace bot
