#pragma once
// Delayed commands: "in 2h3m startcharge" runs "!startcharge" through the usual dispatch later.
#include "bot/context.h"
#include "keybase/chat_types.h"

namespace bot {

void deferTime(const Context& ctx, keybase::ChatMessage m);

}  // namespace bot
