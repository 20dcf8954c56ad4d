#include "bot/remote_start.h"

#include "base/words.h"
#include "bot/reply.h"
#include "bot/store.h"
#include "bot/vehicle_select.h"

namespace bot {

void enableStart(const Context& ctx, keybase::ChatMessage m) {
  const std::vector<std::string> parts = base::splitWords(m.Content.Text->Body);
  const bool clear = clearReplies(ctx);
  // The message may hold the password, in whatever form it came: gone once read.
  const std::string deleted =
      clear && parts.size() > 1 ? removeSecretMessage(ctx, m, "password") : std::string();
  if (parts.size() != 3 || parts[1].find("accept") == std::string::npos) {
    if (clear) {
      answer(ctx, m, std::string(replyTexts().enableUsage) + deleted, "refused: no password");
      return;
    }
    reply(ctx, m,
          "You must 'accept' this command and supply your password. This command is not as "
          "safe, as it stores your password in KVStore.");
    return;
  }
  // The store refuses an empty value; an empty password leaves remote start disabled instead,
  // which is where storing it would have led.
  auto stored = parts[2].empty()
                    ? ctx.chat->kvDelete(m.Channel.Name, kNamespace, kStartPassKey)
                    : ctx.chat->kvPut(m.Channel.Name, kNamespace, kStartPassKey, parts[2]);
  if (!stored) {
    reportFailure(ctx, m, "There was an error storing your password.", stored.error(),
                  {.addendum = deleted});
    return;
  }
  if (clear) answer(ctx, m, std::string(replyTexts().startEnabled) + deleted, "done");
}

void disableStart(const Context& ctx, keybase::ChatMessage m) {
  if (auto del = ctx.chat->kvDelete(m.Channel.Name, kNamespace, kStartPassKey); !del) {
    reportFailure(ctx, m, "There was an error deleting your password.", del.error());
    return;
  }
  if (clearReplies(ctx)) answer(ctx, m, replyTexts().startDisabled, "done");
}

void startVehicle(const Context& ctx, keybase::ChatMessage m) {
  std::optional<SelectedVehicle> v = getVehicle(ctx, m);
  if (!v) return;
  const bool clear = clearReplies(ctx);
  const std::string password = storedValue(ctx, m, kStartPassKey);
  if (password.empty()) {
    if (clear) {
      answer(ctx, m, replyTexts().startNotEnabled, "refused: remote start is off", &v->car);
    } else {
      reply(ctx, m, "You must first !enablestart to use this command.");
    }
    return;
  }
  if (auto size = checkStoredSize(kStartPassKey, password); !size) {
    reportFailure(ctx, m, "There was an error starting your vehicle.", size.error(),
                  {.car = &v->car});
    return;
  }
  // The client masks the password in every error text it makes.
  if (auto r = v->client.remoteStartDrive(v->vehicle, password); !r) {
    reportFailure(ctx, m, "There was an error starting your vehicle.", r.error(), {.car = &v->car});
    return;
  }
  if (clear) {
    answer(ctx, m, base::format(replyTexts().started, carWords(&v->car).object), "done", &v->car);
  } else {
    reply(ctx, m, "Your vehicle has been started!");
  }
}

}  // namespace bot
