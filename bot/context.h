#pragma once
// What every handler works with, handed to it with each message in place of process-wide values,
// as a build tool hands its configuration to the builder: the chat, the logger, the settings and
// the command catalogue. The process makes one at start-up (bot/startup.h) that lives until the
// process ends; a test makes its own over recording fakes. Handlers and the tasks they start
// only read it, so it needs no lock; it must outlive every task that was handed it.
#include <memory>
#include <vector>

#include "bot/bot_commands.h"
#include "bot/settings.h"
#include "keybase/chat.h"
#include "logger/logger.h"

namespace bot {

struct Context {
  // Every reply, reaction, deletion and key-value access goes through this face of the chat
  // client, so a test can put a recording fake in its place.
  std::shared_ptr<const keybase::Chat> chat;
  logger::Logger log;
  Settings settings;
  std::vector<BotCommand> commands;
};

}  // namespace bot
