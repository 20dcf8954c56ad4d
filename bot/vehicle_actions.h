#pragma once
// One command to the car each: honk, flash, lock, unlock, open a trunk.
#include "bot/context.h"
#include "keybase/chat_types.h"

namespace bot {

void honk(const Context& ctx, keybase::ChatMessage m);
void flashLights(const Context& ctx, keybase::ChatMessage m);
void lockVehicle(const Context& ctx, keybase::ChatMessage m);
void unlockVehicle(const Context& ctx, keybase::ChatMessage m);
void openTrunk(const Context& ctx, keybase::ChatMessage m);

}  // namespace bot
