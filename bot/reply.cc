#include "bot/reply.h"

#include <string>

#include "base/tracker.h"

namespace bot {

void reportFailure(const keybase::ChatMessage& m, std::string_view sentence,
                   const base::Error& error) {
  const std::string tracker = base::newTracker();
  reply(m, sentence, tracker);
  log->LogError("%+v: %+v", tracker, error);
}

}  // namespace bot
