#pragma once
// How handlers answer. A failure is reported by one pattern everywhere: a fresh tracker in the
// handler's sentence to the user, and the tracker with the error in the log, so that the operator
// finds the cause by the code the user quotes while the user never sees the error text.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "bot/context.h"
#include "keybase/chat_types.h"

namespace bot {

// Sends a fixed sentence filled with its arguments to the message's conversation.
template <class... A>
void reply(const Context& ctx, const keybase::ChatMessage& m, std::string_view sentence,
           const A&... args) {
  (void)ctx.chat->sendMessagef(m.ConvID, sentence, args...);
}

// Sends a text assembled beforehand exactly as it is.
inline void replyText(const Context& ctx, const keybase::ChatMessage& m, std::string_view text) {
  (void)ctx.chat->sendMessage(m.ConvID, text);
}

// What every failure sentence ends in: "Contact <settings.contact> for more information with
// code <tracker>". The contact is put in as it is, never read as a format.
std::string failureTail(const Context& ctx, std::string_view tracker);

// Sends "<sentence> <failureTail>" with a fresh tracker, and logs the tracker with the error.
// `sentence` is sent as it is, e.g. "There was an error honking your horn."
void reportFailure(const Context& ctx, const keybase::ChatMessage& m, std::string_view sentence,
                   const base::Error& error);

// The record a state read gave, or nothing once the user has been told why not. A read that
// fails, or whose reply holds no record of the group (`what`, e.g. "charge state"), is reported
// with `sentence`: nothing may be shown or decided on values that were never read.
template <class T>
[[nodiscard]] std::optional<T> readState(const Context& ctx, const keybase::ChatMessage& m,
                                         base::Result<std::optional<T>> read,
                                         std::string_view sentence, std::string_view what) {
  if (!read) {
    reportFailure(ctx, m, sentence, read.error());
    return std::nullopt;
  }
  if (!*read) {
    reportFailure(ctx, m, sentence, base::Error{"the reply holds no " + std::string(what)});
    return std::nullopt;
  }
  return std::move(**read);
}

}  // namespace bot
