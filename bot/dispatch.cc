#include "bot/dispatch.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "base/tasks.h"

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

const BotCommand* matchCommand(const std::vector<BotCommand>& commands,
                               const keybase::ChatMessage& m) {
  if (!m.Content.Text) return nullptr;
  const std::string word = commandWord(m.Content.Text->Body);
  for (const BotCommand& c : commands) {
    if (std::find(c.Triggers.begin(), c.Triggers.end(), word) != c.Triggers.end()) return &c;
  }
  return nullptr;
}

void handleChat(const Context& ctx, keybase::ChatMessage m) {
  ctx.log.PanicSafe([&] {
    const BotCommand* c = matchCommand(ctx.commands, m);
    if (!c) return;
    // A second task, though the listener gave this message one already, on purpose: the
    // dispatch returns at once to whoever called it (the listener's task, or a delayed command
    // that fell due), and the handler runs outside this guard under one of its own, so a fault
    // in it does not end the process. Running the handler here would save a hand-off and hold
    // the caller for the whole command. Starting it is this task's last act, so it is handed
    // over to run as soon as this task returns, in the same thread, without waking another.
    base::spawnNext([&ctx, c, m = std::move(m)]() mutable {
      ctx.log.PanicSafe([&] { c->Exec(ctx, std::move(m)); });
    });
  });
}

}  // namespace bot
