#include "bot/dispatch.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "base/tasks.h"
#include "bot/help_command.h"

namespace bot {

namespace {

// A message that reads as a command someone meant: a "!" first, and a word after it.
bool meantAsCommand(const keybase::ChatMessage& m) {
  return m.Content.Text && m.Content.Text->Body.starts_with('!') &&
         !commandWord(m.Content.Text->Body).empty();
}

}  // namespace

std::string commandWord(std::string_view body) {
  std::string word(body.substr(0, body.find(' ')));
  std::erase(word, '!');
  return word;
}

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
    if (!c) {
      if (ctx.settings.replies == ReplyMode::clear && meantAsCommand(m)) {
        base::spawn(
            [&ctx, m = std::move(m)] { ctx.log.PanicSafe([&] { hintUnknownCommand(ctx, m); }); });
      }
      return;
    }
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

void handleDelayed(const Context& ctx, keybase::ChatMessage m,
                   const PendingCommands::Entry& entry) {
  if (ctx.settings.replies != ReplyMode::clear) return handleChat(ctx, std::move(m));
  ctx.log.PanicSafe([&] {
    auto run = std::make_shared<Context>(ctx);
    run->delayed = Context::DelayedRun{entry.number, entry.command, &ctx.lasting()};
    const BotCommand* c = matchCommand(run->commands, m);
    if (!c) return;
    base::spawn([run, c, m = std::move(m)] { run->log.PanicSafe([&] { c->Exec(*run, m); }); });
  });
}

}  // namespace bot
