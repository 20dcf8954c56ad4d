// Delayed commands: "in 2h3m startcharge" runs "!startcharge" through the usual dispatch later.
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/time_text.h"
#include "base/timer_queue.h"
#include "base/words.h"
#include "bot/bot.h"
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

}  // namespace

void deferTime(keybase::ChatMessage m) {
  if (!m.Content.Text) return;
  const std::vector<std::string> parts = base::splitWords(m.Content.Text->Body);
  const std::string command = afterSecondBlank(m.Content.Text->Body);

  keybase::ChatMessage later = m;
  later.Content.Text->Body = base::format("!%+v", command);

  auto timer = parts.size() < 2 ? base::Result<std::chrono::nanoseconds>(
                                      base::fail("no duration after \"" + parts[0] + "\""))
                                : base::parseDuration(parts[1]);
  if (!timer) {
    reportFailure(m, "There was an error parsing your time input.", timer.error());
    return;
  }
  const base::WallTime due = base::WallTime::now().plus(*timer);
  reply(m, "I will run %+v at %+v", command, base::dueTimeText(due));
  // The wait lives in the timer queue, not in a blocked thread, so any number can be pending.
  base::globalTimers().runAfter(*timer, [later = std::move(later)] { handleChat(later); });
}

}  // namespace bot
