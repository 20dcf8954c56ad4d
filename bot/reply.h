#pragma once
// How handlers answer. A failure is reported by one pattern everywhere: a fresh tracker in the
// handler's sentence to the user, and the tracker with the error in the log, so that the operator
// finds the cause by the code the user quotes while the user never sees the error text.
#include <string_view>

#include "base/result.h"
#include "bot/bot.h"

namespace bot {

// Sends a fixed sentence filled with its arguments to the message's conversation.
template <class... A>
void reply(const keybase::ChatMessage& m, std::string_view sentence, const A&... args) {
  (void)k->sendMessagef(m.ConvID, sentence, args...);
}

// Sends a text assembled beforehand exactly as it is.
inline void replyText(const keybase::ChatMessage& m, std::string_view text) {
  (void)k->sendMessage(m.ConvID, text);
}

// `sentence` ends in "... with code %+v", which receives the tracker.
void reportFailure(const keybase::ChatMessage& m, std::string_view sentence,
                   const base::Error& error);

}  // namespace bot
