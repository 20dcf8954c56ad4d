#pragma once
// From a chat message to the handler of its first word.
#include "bot/context.h"
#include "keybase/chat_types.h"

namespace bot {

// The first command, in catalogue order, one of whose triggers equals the message's cleaned
// first word; none for a message without text.
[[nodiscard]] const BotCommand* matchCommand(const std::vector<BotCommand>& commands,
                                             const keybase::ChatMessage& m);
// Starts the handler of the message's command, if any, on a task of its own, and returns.
void handleChat(const Context& ctx, keybase::ChatMessage m);

}  // namespace bot
