#include "bot/defer_command.h"

#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/time_text.h"
#include "base/timer_queue.h"
#include "base/words.h"
#include "bot/dispatch.h"
#include "bot/reply.h"

namespace bot {

namespace {

// The text after the second blank, byte for byte; empty when there is none.
std::string afterSecondBlank(std::string_view body) {
  std::size_t first = body.find(' ');
  if (first == std::string_view::npos) return {};
  std::size_t second = body.find(' ', first + 1);
  if (second == std::string_view::npos) return {};
  return std::string(body.substr(second + 1));
}

// The command as the confirmation names it: the words after the trigger of a command that
// carries a secret (BotCommand::CarriesSecret: a password, a token) become "*****", also in the
// command a nested delay carries, so the bot's lasting message never repeats what the user's
// exploding one held. The catalogue says which commands those are.
std::string maskedCommand(const std::vector<BotCommand>& commands, const std::string& command) {
  keybase::ChatMessage probe;
  probe.Content.Text.emplace();
  probe.Content.Text->Body = command;
  const BotCommand* c = matchCommand(commands, probe);
  if (c == nullptr) return command;
  if (c->CarriesCommand) {
    const std::string nested = afterSecondBlank(command);
    if (nested.empty()) return command;
    return command.substr(0, command.size() - nested.size()) + maskedCommand(commands, nested);
  }
  if (!c->CarriesSecret) return command;
  std::vector<std::string> words = base::splitWords(command);
  std::string out = words[0];
  for (std::size_t i = 1; i < words.size(); ++i) {
    out += ' ';
    if (!words[i].empty()) out += "*****";
  }
  return out;
}

}  // namespace

void deferTime(const Context& ctx, keybase::ChatMessage m) {
  if (!m.Content.Text) return;
  const std::vector<std::string> parts = base::splitWords(m.Content.Text->Body);
  const std::string command = afterSecondBlank(m.Content.Text->Body);

  keybase::ChatMessage later = m;
  later.Content.Text->Body = base::format("!%+v", command);

  auto timer = parts.size() < 2 ? base::Result<std::chrono::nanoseconds>(
                                      base::fail("no duration after \"" + parts[0] + "\""))
                                : base::parseDuration(parts[1]);
  if (!timer) {
    reportFailure(ctx, m, "There was an error parsing your time input.", timer.error());
    return;
  }
  const base::WallTime due = base::WallTime::now().plus(*timer);
  reply(ctx, m, "I will run %+v at %+v", maskedCommand(ctx.commands, command),
        base::dueTimeText(due));
  // The wait lives in the timer queue, not in a blocked thread, so any number can be pending.
  base::globalTimers().runAfter(*timer,
                                [&ctx, later = std::move(later)] { handleChat(ctx, later); });
}

}  // namespace bot
