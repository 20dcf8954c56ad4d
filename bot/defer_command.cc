/*
 * Runs a chat command after a delay, lists what waits in a team and takes a waiting one out.
 * deferTime turns the carried command into a message of its own, checks it, reserves a number in
 * ctx.settings.pending, confirms, and last starts the timer, whose callback passes the message to
 * handleDelayed. The reservation comes first because the clear-mode confirmation quotes its number
 * and because a refusal must come before any promise. listPending and cancelPending work on the
 * same store, keyed by the channel name of the message.
 */
#include "bot/defer_command.h"

#include <ctime>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/text.h"
#include "base/time_text.h"
#include "base/words.h"
#include "bot/dispatch.h"
#include "bot/help_command.h"
#include "bot/reply.h"
#include "bot/secret_mask.h"

namespace bot {

namespace {

// "Mar  5 14:07:09 CET": the due time with the zone it is told in, as clear mode shows it.
std::string dueTimeWithZone(base::WallTime due) {
  std::string text = base::dueTimeText(due);
  const std::time_t seconds = static_cast<std::time_t>(due.seconds);
  std::tm local{};
  // If the local time cannot be worked out, the due time is still told, only without a zone.
  if (localtime_r(&seconds, &local) == nullptr) return text;
  if (local.tm_zone != nullptr && local.tm_zone[0] != '\0') return text + " " + local.tm_zone;
  // Used when the zone has no name: "%z" writes a form such as "+0100", which makes the ending "
  // UTC+0100". A result of 0 means nothing usable was written.
  char offset[16];
  if (std::strftime(offset, sizeof offset, "%z", &local) == 0) return text;
  return text + " UTC" + offset;
}

// Clear mode's checks of what is to wait, before anything does: the refusal, or nothing.
std::optional<std::pair<std::string_view, std::string>> clearRefusal(
    const Context& ctx, std::chrono::nanoseconds timer, const std::string& command,
    const keybase::ChatMessage& later) {
  // In each pair the first half is the outcome note and the second the reply to the member. The
  // note is a view of a literal, so it remains valid after the return. `later` must have text,
  // which deferTime ensures.
  const ReplyTexts& t = replyTexts();
  // A delay of zero passes; only one below zero is refused.
  if (timer < std::chrono::nanoseconds::zero()) {
    return std::pair{"refused: a negative delay", std::string(t.negativeDelay)};
  }
  if (command.find_first_not_of(' ') == std::string::npos) {
    return std::pair{"refused: nothing to delay", std::string(t.nothingToDelay)};
  }
  // Looks up the rebuilt message rather than the member's own, whose first word is the delaying
  // command. The leading "!" does no harm, as commandWord removes it.
  if (matchCommand(ctx.commands, later) == nullptr) {
    return std::pair{
        "refused: no command to delay",
        base::format(t.notACommandLater, didYouMean(ctx, commandWord(later.Content.Text->Body)))};
  }
  return std::nullopt;
}

// The plain reply to a refused reservation.
std::string fullText(const Context& ctx, PendingCommands::Refusal refusal) {
  const ReplyTexts& t = replyTexts();
  if (refusal == PendingCommands::Refusal::allFull) return std::string(t.allFull);
  return base::format(clearReplies(ctx) ? t.teamFullClear : t.teamFull,
                      ctx.settings.pending->limits().perTeam);
}

}  // namespace

std::size_t nestedDelays(const std::vector<BotCommand>& commands, const std::string& text,
                         std::size_t most) {
  keybase::ChatMessage probe;
  probe.Content.Text.emplace();
  probe.Content.Text->Body = text;
  std::size_t depth = 0;
  // Stopping at most + 1 is enough for a caller to see that the limit is passed, and it bounds the
  // work on a very long message. For "in 1m in 1m honk" two rounds each strip one delay, then
  // "honk" carries no command and the count is 2.
  while (depth <= most) {
    const BotCommand* c = matchCommand(commands, probe);
    if (c == nullptr || !c->CarriesCommand) break;
    ++depth;
    probe.Content.Text->Body = carriedCommand(probe.Content.Text->Body);
  }
  return depth;
}

void deferTime(const Context& ctx, keybase::ChatMessage m) {
  if (!m.Content.Text) return;
  const bool clear = clearReplies(ctx);
  const ReplyTexts& t = replyTexts();
  const std::vector<std::string> parts = base::splitWords(m.Content.Text->Body);
  const std::string command = carriedCommand(m.Content.Text->Body);

  // A copy, so the delayed command keeps the sender, channel and other fields of the message that
  // asked for it; only the text is replaced.
  keybase::ChatMessage later = m;
  later.Content.Text->Body = base::format("!%+v", command);

  // A missing duration is made into a failed result like an unreadable one, so both are answered
  // in the same branch below.
  auto timer = parts.size() < 2 ? base::Result<std::chrono::nanoseconds>(
                                      base::fail("no duration after \"" + parts[0] + "\""))
                                : base::parseDuration(parts[1]);
  if (!timer) {
    if (clear) {
      answer(ctx, m, t.badDuration, "refused: an unreadable delay");
    } else {
      reportFailure(ctx, m, "There was an error parsing your time input.", timer.error());
    }
    return;
  }
  // Outside clear mode these checks are not made, and the message goes straight on to the nesting
  // limit, which holds in both modes.
  if (clear) {
    if (auto refused = clearRefusal(ctx, *timer, command, later)) {
      answer(ctx, m, refused->second, refused->first);
      return;
    }
  }
  // Counts the whole message, this delay included: three nested delays pass and a fourth is
  // refused.
  if (nestedDelays(ctx.commands, m.Content.Text->Body) > kMostNestedDelays) {
    answer(ctx, m, base::format(t.delaysTooDeep, kMostNestedDelays), "refused: delays too deep");
    return;
  }
  // Only this masked form is stored and shown in the confirmation and the list; the full text
  // travels in `later`, which is what runs.
  const std::string shown = maskedCommand(ctx.commands, command);
  // The wall time is for telling people; the wait itself is started below with the duration.
  const base::WallTime due = base::WallTime::now().plus(*timer);
  PendingCommands& pending = *ctx.settings.pending;
  const std::string& team = m.Channel.Name;
  // Takes the place before anything is promised, so a full store is answered with a refusal and no
  // timer is started.
  auto number = pending.reserve(team, {.command = shown, .due = due, .member = m.Sender.Username});
  if (!number) {
    answer(ctx, m, fullText(ctx, number.error()), "refused: too many delayed commands");
    return;
  }
  if (clear) {
    answer(ctx, m, base::format(t.confirmation, shown, dueTimeWithZone(due), *number, *number),
           "scheduled #" + std::to_string(*number));
  } else {
    reply(ctx, m, "I will run %+v at %+v", shown, base::dueTimeText(due));
  }
  // The wait lives in the timer queue, not in a blocked thread, so any number can be pending;
  // it holds the context that lasts, not a delayed command's copy.
  const Context& lasting = ctx.lasting();
  // `later` is moved, but `team` refers into `m`, a separate message, and so stays valid for this
  // call. The callback holds `lasting` by reference, so that context must outlive the timer.
  pending.start(team, *number, *timer,
                [&lasting, later = std::move(later)](const PendingCommands::Entry& entry) {
                  handleDelayed(lasting, later, entry);
                });
}

void listPending(const Context& ctx, keybase::ChatMessage m) {
  const ReplyTexts& t = replyTexts();
  const std::vector<PendingCommands::Entry> waiting = ctx.settings.pending->list(m.Channel.Name);
  if (waiting.empty()) {
    answer(ctx, m, t.noneWaiting, "done: none waiting");
    return;
  }
  std::string text(t.waitingHead);
  // The entries are held in a local vector, and each command is the masked text stored when it was
  // reserved.
  for (const PendingCommands::Entry& e : waiting) {
    text += base::format(t.waitingLine, e.number, e.command, dueTimeWithZone(e.due), e.member);
  }
  answer(ctx, m, text, "done");
}

void cancelPending(const Context& ctx, keybase::ChatMessage m) {
  const ReplyTexts& t = replyTexts();
  const std::vector<std::string> parts = base::splitWords(m.Content.Text->Body);
  // Anything but exactly two words leaves the number empty. The view points into `parts`, which
  // must live as long as it is used.
  std::string_view number = parts.size() == 2 ? std::string_view(parts[1]) : std::string_view();
  if (number.starts_with('#')) number.remove_prefix(1);
  // At most nine digits means at most 999999999, so the conversion below cannot overflow and
  // throw. Both "#12" and "12" arrive here as "12".
  const bool digits = number.size() <= 9 && base::allDigits(number);
  if (!digits) {
    answer(ctx, m, t.cancelUsage, "refused: no number");
    return;
  }
  // The channel name goes along with the number, so the request is made for this team's commands.
  auto cancelled = ctx.settings.pending->cancel(m.Channel.Name, std::stoull(std::string(number)));
  if (!cancelled) {
    answer(ctx, m, base::format(t.notWaiting, number), "refused: no such delayed command");
    return;
  }
  answer(ctx, m, base::format(t.cancelled, cancelled->number, cancelled->command),
         "cancelled #" + std::to_string(cancelled->number));
}

}  // namespace bot
