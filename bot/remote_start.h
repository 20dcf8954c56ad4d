#pragma once
// Remote start: the account password is kept in the team's store while remote start is enabled.
#include "bot/context.h"
#include "keybase/chat_types.h"

namespace bot {

void enableStart(const Context& ctx, keybase::ChatMessage m);
void disableStart(const Context& ctx, keybase::ChatMessage m);
void startVehicle(const Context& ctx, keybase::ChatMessage m);

}  // namespace bot
