#pragma once
// Delayed commands: "in 2h3m startcharge" runs "!startcharge" through the usual dispatch later.
// In clear mode !pending lists what waits in the team and !cancel N takes one out.
#include <cstddef>
#include <string>
#include <vector>

#include "bot/context.h"
#include "keybase/chat_types.h"

namespace bot {

// Delays one message may hold, one inside another ("in 1m in 1m in 1m honk" holds three): each
// level sends a confirmation, so without a bound one message could make the bot send thousands.
inline constexpr std::size_t kMostNestedDelays = 3;

// How many delays `text` holds, one inside another, counted as the dispatch would run them; a
// count over `most` stops at most + 1.
std::size_t nestedDelays(const std::vector<BotCommand>& commands, const std::string& text,
                         std::size_t most = kMostNestedDelays);

void deferTime(const Context& ctx, keybase::ChatMessage m);
void listPending(const Context& ctx, keybase::ChatMessage m);
void cancelPending(const Context& ctx, keybase::ChatMessage m);

}  // namespace bot
