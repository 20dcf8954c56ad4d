/*
 * Joins sentence, contact and tracker by plain appending and sends them through replyText, so
 * nothing in them is read as a format.
 */
#include "bot/reply.h"

#include <string>

#include "base/tracker.h"

namespace bot {

std::string failureTail(std::string_view tracker) {
  std::string tail = "Contact ";
  tail += settings.contact;
  tail += " for more information with code ";
  tail += tracker;
  return tail;
}

void reportFailure(const keybase::ChatMessage& m, std::string_view sentence,
                   const base::Error& error) {
  // Made once, so chat and log carry the same code.
  const std::string tracker = base::newTracker();
  std::string text(sentence);
  text += ' ';
  text += failureTail(tracker);
  replyText(m, text);
  log->LogError("%+v: %+v", tracker, error);
}

}  // namespace bot
