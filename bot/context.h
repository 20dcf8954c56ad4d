#pragma once
// What every handler works with, handed to it with each message in place of process-wide values,
// as a build tool hands its configuration to the builder: the chat, the logger, the settings and
// the command catalogue. The process makes one at start-up (bot/startup.h) that lives until the
// process ends; a test makes its own over recording fakes. Handlers and the tasks they start
// only read it, so it needs no lock; it must outlive every task that was handed it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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

  // A delayed command that falls due in clear mode runs with a copy of the context that says
  // which it is, so that its replies can begin by naming it. What it schedules in turn is held
  // by the context that lasts, not by the copy, which goes with the command.
  struct DelayedRun {
    std::uint64_t number = 0;
    std::string command;  // as its confirmation showed it
    const Context* lasting = nullptr;
  };
  std::optional<DelayedRun> delayed;

  // The context that outlives every task: this one, or the one a delayed command's copy came
  // from.
  [[nodiscard]] const Context& lasting() const {
    return delayed && delayed->lasting ? *delayed->lasting : *this;
  }
};

}  // namespace bot
