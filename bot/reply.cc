#include "bot/reply.h"

#include <string>

#include "base/tracker.h"

namespace bot {

void reportFailure(const keybase::ChatMessage& m, std::string_view sentence,
                   const base::Error& error) {
  const std::string tracker = base::newTracker();
  std::string text(sentence);
  text += ' ';
  text += base::format(kFailureTail, tracker);
  replyText(m, text);
  log->LogError("%+v: %+v", tracker, error);
}

}  // namespace bot
