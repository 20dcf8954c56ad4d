#include "bot/account_commands.h"

#include "base/words.h"
#include "bot/login.h"
#include "bot/reply.h"
#include "bot/store.h"

namespace bot {

namespace {

// Clear mode: the message is deleted as soon as its words are read (it may hold a password or
// a token in any form), and every answer says whether that worked.
void authenticateClearly(const Context& ctx, const keybase::ChatMessage& m) {
  const ReplyTexts& t = replyTexts();
  const std::vector<std::string> parts = base::splitWords(m.Content.Text->Body);
  const bool token = parts.size() >= 2 && parts[1] == "token";
  const std::string deleted =
      parts.size() > 1 ? removeSecretMessage(ctx, m, token ? "token" : "password") : std::string();
  if (isAuthenticated(ctx, m) && !tellRefusedLink(ctx, m)) {
    answer(ctx, m, std::string(t.alreadyLinked) + deleted, "refused: linked already");
    return;
  }
  if (parts.size() != 3) {
    answer(ctx, m, std::string(t.authUsage) + deleted, "refused: not three words");
    return;
  }
  auto stored = token ? loginWithRefreshToken(ctx, parts[2]) : login(ctx, parts[1], parts[2]);
  if (!stored) {
    reportFailure(ctx, m, "There was an error logging in.", stored.error(),
                  {.membersOwn = true, .addendum = deleted});
    return;
  }
  ctx.log.LogDebug("Token created for %+v", m.Sender.Username);
  if (auto put = ctx.chat->kvPut(m.Channel.Name, kNamespace, kTokenKey, *stored); !put) {
    reportFailure(ctx, m, "There was an error storing your auth token.", put.error(),
                  {.addendum = deleted});
    return;
  }
  answer(ctx, m, std::string(t.allSet) + deleted, "done");
}

}  // namespace

void authenticate(const Context& ctx, keybase::ChatMessage m) {
  ctx.log.PanicSafe([&] {
    if (clearReplies(ctx)) return authenticateClearly(ctx, m);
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
      // A wrong password or a spent token is the member's own: it pages nobody, and a stranger
      // cannot flood the log channel with it.
      reportFailure(ctx, m, "There was an error logging in.", token.error(), {.membersOwn = true});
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
    return;
  }
  if (!clearReplies(ctx)) return;
  // Delayed commands of a team that is starting over would act on whatever is linked next.
  std::string text(replyTexts().resetDone);
  if (const std::size_t cancelled = ctx.settings.pending->cancelAll(m.Channel.Name)) {
    text += base::format(replyTexts().resetCancelled, cancelled);
  }
  answer(ctx, m, text, "done");
}

}  // namespace bot
