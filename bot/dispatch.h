#pragma once
// From a chat message to the handler of its first word.
#include <string>
#include <string_view>

#include "bot/context.h"
#include "bot/pending_commands.h"
#include "keybase/chat_types.h"

namespace bot {

// The first blank-separated word with every "!" removed: "!honk", "honk!" and "h!onk" all read
// "honk". Only the blank separates, so a tab or line break stays part of the word.
[[nodiscard]] std::string commandWord(std::string_view body);

// The first command, in catalogue order, one of whose triggers equals the message's cleaned
// first word; none for a message without text.
[[nodiscard]] const BotCommand* matchCommand(const std::vector<BotCommand>& commands,
                                             const keybase::ChatMessage& m);
// Starts the handler of the message's command, if any, on a task of its own, and returns. In
// clear mode a message that begins with "!" and no command gets a hint instead.
void handleChat(const Context& ctx, keybase::ChatMessage m);

// A delayed command that fell due: its message goes through the dispatch as handleChat's does.
// In clear mode its handler runs with a copy of `ctx` that names it (Context::delayed), kept
// for as long as the handler runs.
void handleDelayed(const Context& ctx, keybase::ChatMessage m, const PendingCommands::Entry& entry);

}  // namespace bot
