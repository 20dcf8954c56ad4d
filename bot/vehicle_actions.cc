#include "bot/vehicle_actions.h"

#include "base/words.h"
#include "bot/reply.h"
#include "bot/vehicle_select.h"

namespace bot {

namespace {

using Action = base::Result<> (tesla::TeslaClient::*)(const tesla::TeslaVehicle&);

// Sends the one command; `success` is empty for commands that answer nothing when they work.
void act(const Context& ctx, const keybase::ChatMessage& m, Action action, const char* success,
         const char* failure) {
  std::optional<SelectedVehicle> v = getVehicle(ctx, m);
  if (!v) return;
  if (auto r = (v->client.*action)(v->vehicle); !r) {
    reportFailure(ctx, m, failure, r.error());
    return;
  }
  if (*success) reply(ctx, m, success);
}

}  // namespace

void honk(const Context& ctx, keybase::ChatMessage m) {
  act(ctx, m, &tesla::TeslaClient::honkHorn, "I've honked your horn!",
      "There was an error honking your horn.");
}

void flashLights(const Context& ctx, keybase::ChatMessage m) {
  act(ctx, m, &tesla::TeslaClient::flashLights, "I've flashed your lights!",
      "There was an error flashing your lights.");
}

void lockVehicle(const Context& ctx, keybase::ChatMessage m) {
  act(ctx, m, &tesla::TeslaClient::doorLock, "", "There was an error locking your doors.");
}

void unlockVehicle(const Context& ctx, keybase::ChatMessage m) {
  act(ctx, m, &tesla::TeslaClient::doorUnlock, "", "There was an error unlocking your doors.");
}

void openTrunk(const Context& ctx, keybase::ChatMessage m) {
  // The vehicle is looked up first, so a team without a linked account hears that before the
  // answer to a wrong trunk word.
  std::optional<SelectedVehicle> v = getVehicle(ctx, m);
  const std::vector<std::string> parts = base::splitWords(m.Content.Text->Body);
  if (parts.size() != 2 || (parts[1] != "front" && parts[1] != "rear")) {
    reply(ctx, m, "You must supply front or rear.");
    return;
  }
  if (!v) return;
  if (auto r = v->client.openTrunk(v->vehicle, parts[1]); !r) {
    reportFailure(ctx, m, "There was an error opening your trunk.", r.error());
  }
}

}  // namespace bot
