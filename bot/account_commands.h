#pragma once
// Linking a Tesla account to a Keybase team, and forgetting it again.
#include "bot/context.h"
#include "keybase/chat_types.h"

namespace bot {

void authenticate(const Context& ctx, keybase::ChatMessage m);
void reset(const Context& ctx, keybase::ChatMessage m);

}  // namespace bot
