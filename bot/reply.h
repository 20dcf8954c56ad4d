#pragma once
// How handlers answer. A failure is reported by one pattern everywhere: a fresh tracker in the
// handler's sentence to the user, and the tracker with the error in the log, so that the operator
// finds the cause by the code the user quotes while the user never sees the error text. In clear
// mode (Settings::replies) a failure whose cause the bot can tell is told as that cause instead,
// and every command ends in one audit line of who did what to which car.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "base/result.h"
#include "bot/context.h"
#include "bot/reply_texts.h"
#include "keybase/chat_types.h"

namespace bot {

[[nodiscard]] inline bool clearReplies(const Context& ctx) {
  return ctx.settings.replies == ReplyMode::clear;
}

// Whether the bot wakes a sleeping car before a command (the asleep reply says which).
[[nodiscard]] bool wakesCars(const Context& ctx);

// Sends a text assembled beforehand exactly as it is; a delayed command's reply in clear mode
// begins by naming that command.
void replyText(const Context& ctx, const keybase::ChatMessage& m, std::string_view text);

// Sends a fixed sentence filled with its arguments to the message's conversation.
template <class... A>
void reply(const Context& ctx, const keybase::ChatMessage& m, std::string_view sentence,
           const A&... args) {
  replyText(ctx, m, base::format(sentence, args...));
}

// The car a reply is about: its display name, and whether the account has others (only then
// do clear replies name it).
struct CarRef {
  std::string name;
  bool oneOfSeveral = false;
};
[[nodiscard]] CarWords carWords(const CarRef* car);

// Clear mode's audit line at the info level, in the file and on standard output only: the
// member, the team, the command (and which delayed one), the car when known, and `outcome`.
void audit(const Context& ctx, const keybase::ChatMessage& m, const CarRef* car,
           std::string_view outcome);
// A command's last word in clear mode: the reply, then the audit line.
void answer(const Context& ctx, const keybase::ChatMessage& m, std::string_view text,
            std::string_view outcome, const CarRef* car = nullptr);

// Clear mode: deletes the member's message, which held a secret (`what`: "password", "token"),
// and returns what the reply adds about it: " I deleted your message, ..." or " I could not
// delete your message: please delete it yourself, ...".
[[nodiscard]] std::string removeSecretMessage(const Context& ctx, const keybase::ChatMessage& m,
                                              std::string_view what);

// What else a failure report needs: the car it concerns; whether it is the member's own doing
// (a sign-in or a token Tesla refused), which pages nobody and whose lines one conversation may
// post to the log channel only now and then (Settings::channelQuota); and, in clear mode, what
// the reply adds at its end.
struct FailureAbout {
  const CarRef* car = nullptr;
  bool membersOwn = false;
  std::string_view addendum{};
};

// What every failure sentence ends in: "Contact <settings.contact> for more information with
// code <tracker>". The contact is put in as it is, never read as a format.
std::string failureTail(const Context& ctx, std::string_view tracker);

// Sends "<sentence> <failureTail>" with a fresh tracker, and logs the tracker with the error.
// `sentence` is sent as it is, e.g. "There was an error honking your horn." In clear mode a
// failure of a cause the bot can tell is answered by that cause (reply_texts.h) and logged as a
// warning, without a tracker.
void reportFailure(const Context& ctx, const keybase::ChatMessage& m, std::string_view sentence,
                   const base::Error& error, FailureAbout about = {});

// The record a state read gave, or nothing once the user has been told why not. A read that
// fails, or whose reply holds no record of the group (`what`, e.g. "charge state"), is reported
// with `sentence`: nothing may be shown or decided on values that were never read.
template <class T>
[[nodiscard]] std::optional<T> readState(const Context& ctx, const keybase::ChatMessage& m,
                                         base::Result<std::optional<T>> read,
                                         std::string_view sentence, std::string_view what,
                                         const CarRef* car = nullptr) {
  if (!read) {
    reportFailure(ctx, m, sentence, read.error(), {.car = car});
    return std::nullopt;
  }
  if (!*read) {
    reportFailure(ctx, m, sentence, base::Error{"the reply holds no " + std::string(what)},
                  {.car = car});
    return std::nullopt;
  }
  return std::move(**read);
}

}  // namespace bot
