#include <algorithm>
#include <string>
#include <string_view>

#include "base/tasks.h"
#include "bot/bot.h"

namespace bot {

namespace {

// The first blank-separated word with every "!" removed: "!honk", "honk!" and "h!onk" all read
// "honk". Only the blank separates, so a tab or line break stays part of the word.
std::string commandWord(std::string_view body) {
  std::string word(body.substr(0, body.find(' ')));
  std::erase(word, '!');
  return word;
}

}  // namespace

const BotCommand* matchCommand(const keybase::ChatMessage& m) {
  if (!m.Content.Text) return nullptr;
  const std::string word = commandWord(m.Content.Text->Body);
  for (const BotCommand& c : commands) {
    if (std::find(c.Triggers.begin(), c.Triggers.end(), word) != c.Triggers.end()) return &c;
  }
  return nullptr;
}

void handleChat(keybase::ChatMessage m) {
  log->PanicSafe([&] {
    const BotCommand* c = matchCommand(m);
    if (!c) return;
    // The handler gets a task and a guard of its own: a fault in it must not end the process.
    base::spawn([c, m = std::move(m)] { log->PanicSafe([&] { c->Exec(m); }); });
  });
}

}  // namespace bot
