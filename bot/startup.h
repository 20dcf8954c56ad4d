#pragma once
// Start-up: the process's chat client and logger, and the context every handler gets.
#include <memory>
#include <optional>

#include "bot/context.h"
#include "bot/settings.h"
#include "keybase/chat_client.h"
#include "logger/logger.h"

namespace bot {

// The process's chat client and logger, made by startUp before listening begins and only read
// afterwards, so they need no lock. Only start-up and main reach for them: handlers and their
// helpers get both through their Context.
extern std::shared_ptr<const keybase::ChatClient> k;
extern std::optional<logger::Logger> log;

// Start-up with the operator's settings, already read and found sound: the chat client (the
// process ends with status 255 when the local Keybase client is not signed in), then the logger.
// Returns the process's context over them, with `settings` and no commands yet
// (setupCommands makes them).
[[nodiscard]] Context startUp(Settings settings);

}  // namespace bot
