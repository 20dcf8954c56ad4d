#pragma once
// The bot's process-wide values and its functions. The globals are written once during start-up,
// before listening begins, and only read afterwards, so they need no lock.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bot/settings.h"
#include "bot/types.h"
#include "keybase/chat.h"
#include "keybase/chat_client.h"
#include "logger/logger.h"

namespace bot {

// Handlers see Keybase through the chat face only, so that tests can put a recording fake in `k`.
// Start-up points it at the real client and hands that client to main as well, which needs the
// advertisement and the listener that are no part of the face.
extern std::shared_ptr<const keybase::Chat> k;
extern std::optional<logger::Logger> log;
extern std::vector<BotCommand> commands;
extern Settings settings;

// Start-up with the operator's settings, already read and found sound: the chat client (the
// process ends with status 255 when the local Keybase client is not signed in), then the logger.
// Returns the client that `k` points at.
std::shared_ptr<const keybase::ChatClient> startUp(Settings s);
void setupCommands();
std::vector<keybase::CommandAdvertisement> advertisements();
// The first command, in catalogue order, one of whose triggers equals the message's cleaned
// first word; none for a message without text.
const BotCommand* matchCommand(const keybase::ChatMessage& m);
void handleChat(keybase::ChatMessage m);

// Handlers, one per catalogue entry.
void authenticate(keybase::ChatMessage m);
void reset(keybase::ChatMessage m);
void listVehicles(keybase::ChatMessage m);
void honk(keybase::ChatMessage m);
void chargeStatus(keybase::ChatMessage m);
void flashLights(keybase::ChatMessage m);
void setClimate(keybase::ChatMessage m);
void currentTemp(keybase::ChatMessage m);
void lockVehicle(keybase::ChatMessage m);
void unlockVehicle(keybase::ChatMessage m);
void enableStart(keybase::ChatMessage m);
void disableStart(keybase::ChatMessage m);
void startVehicle(keybase::ChatMessage m);
void openTrunk(keybase::ChatMessage m);
void startCharge(keybase::ChatMessage m);
void stopCharge(keybase::ChatMessage m);
void deferTime(keybase::ChatMessage m);

}  // namespace bot
