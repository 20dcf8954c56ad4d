#include "bot/reply.h"

#include <string>

#include "base/tracker.h"

namespace bot {

std::string failureTail(const Context& ctx, std::string_view tracker) {
  std::string tail = "Contact ";
  tail += ctx.settings.contact;
  tail += " for more information with code ";
  tail += tracker;
  return tail;
}

void reportFailure(const Context& ctx, const keybase::ChatMessage& m, std::string_view sentence,
                   const base::Error& error) {
  const std::string tracker = base::newTracker();
  std::string text(sentence);
  text += ' ';
  text += failureTail(ctx, tracker);
  replyText(ctx, m, text);
  ctx.log.LogError("%+v: %+v", tracker, error);
}

}  // namespace bot
