#include "bot/vehicle_actions.h"

#include "base/words.h"
#include "bot/reply.h"
#include "bot/vehicle_select.h"

namespace bot {

namespace {

using Action = base::Result<> (tesla::TeslaClient::*)(const tesla::TeslaVehicle&);

// How the clear mode confirms a command: a sentence with the car in it, and which form of the
// car's name it takes.
struct Confirmation {
  std::string_view ReplyTexts::*text;
  std::string CarWords::*car;
};

// Sends the one command; `success` is empty for commands that answer nothing when they work.
void act(const Context& ctx, const keybase::ChatMessage& m, Action action, const char* success,
         const char* failure, Confirmation clear) {
  std::optional<SelectedVehicle> v = getVehicle(ctx, m);
  if (!v) return;
  if (auto r = (v->client.*action)(v->vehicle); !r) {
    reportFailure(ctx, m, failure, r.error(), {.car = &v->car});
    return;
  }
  if (clearReplies(ctx)) {
    answer(ctx, m, base::format(replyTexts().*clear.text, carWords(&v->car).*clear.car), "done",
           &v->car);
  } else if (*success) {
    reply(ctx, m, success);
  }
}

}  // namespace

void honk(const Context& ctx, keybase::ChatMessage m) {
  act(ctx, m, &tesla::TeslaClient::honkHorn, "I've honked your horn!",
      "There was an error honking your horn.", {&ReplyTexts::honked, &CarWords::possessive});
}

void flashLights(const Context& ctx, keybase::ChatMessage m) {
  act(ctx, m, &tesla::TeslaClient::flashLights, "I've flashed your lights!",
      "There was an error flashing your lights.", {&ReplyTexts::flashed, &CarWords::possessive});
}

void lockVehicle(const Context& ctx, keybase::ChatMessage m) {
  act(ctx, m, &tesla::TeslaClient::doorLock, "", "There was an error locking your doors.",
      {&ReplyTexts::locked, &CarWords::object});
}

void unlockVehicle(const Context& ctx, keybase::ChatMessage m) {
  act(ctx, m, &tesla::TeslaClient::doorUnlock, "", "There was an error unlocking your doors.",
      {&ReplyTexts::unlocked, &CarWords::object});
}

void openTrunk(const Context& ctx, keybase::ChatMessage m) {
  const std::vector<std::string> parts = base::splitWords(m.Content.Text->Body);
  const bool named = parts.size() >= 2 && (parts[1] == "front" || parts[1] == "rear");
  if (clearReplies(ctx)) {
    // A wrong trunk word is refused before anything reaches Tesla; any words after it name the
    // car.
    if (!named) {
      answer(ctx, m, replyTexts().whichTrunk, "refused: no trunk named");
      return;
    }
    std::optional<SelectedVehicle> v = getVehicle(ctx, m, 1);
    if (!v) return;
    if (auto r = v->client.openTrunk(v->vehicle, parts[1]); !r) {
      reportFailure(ctx, m, "There was an error opening your trunk.", r.error(), {.car = &v->car});
      return;
    }
    answer(ctx, m, base::format(replyTexts().trunkOpened, carWords(&v->car).possessive, parts[1]),
           "done", &v->car);
    return;
  }
  // The vehicle is looked up first, so a team without a linked account hears that before the
  // answer to a wrong trunk word.
  std::optional<SelectedVehicle> v = getVehicle(ctx, m);
  if (parts.size() != 2 || !named) {
    reply(ctx, m, "You must supply front or rear.");
    return;
  }
  if (!v) return;
  if (auto r = v->client.openTrunk(v->vehicle, parts[1]); !r) {
    reportFailure(ctx, m, "There was an error opening your trunk.", r.error());
  }
}

}  // namespace bot
