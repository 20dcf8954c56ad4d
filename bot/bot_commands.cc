// The command catalogue: advertised name, description, usage, trigger words and handler of every
// chat command, in the order of the advertisement and of the dispatch walk.
#include <string>
#include <vector>

#include "bot/bot.h"

namespace bot {

namespace {

// Appends one entry to the global `commands`. The handler is a plain function pointer, so it
// carries no state of its own, and the trigger list is kept apart from the advertised name: a word
// that should start the command must be among the triggers, even the name itself.
void addCommand(std::string name, std::string description, std::string usage,
                std::vector<std::string> triggers, void (*exec)(keybase::ChatMessage)) {
  keybase::CommandAdvertisement advert;
  advert.Type = "public";
  advert.Commands.push_back({std::move(name), std::move(description), std::move(usage), {}});
  commands.push_back({std::move(advert), std::move(triggers), exec});
}

}  // namespace

// Must run once, during start-up, before advertisements() and before messages are matched; a
// second call would append every entry again. Triggers are compared as whole words, so
// "startcharge" does not fall to "start" although that entry comes first. The first match wins, so
// a new entry that reuses an earlier entry's trigger would never be reached by that word.
void setupCommands() {
  addCommand("authenticate", "Authenticate with Tesla, please use exploding message.",
             "you@example.com S3cr3t!!", {"authenticate", "auth"}, authenticate);
  addCommand("reset", "reset bot data", "", {"reset"}, reset);
  addCommand("list", "list account vehicles", "", {"list", "cars"}, listVehicles);
  addCommand("honk", "honk your vehicle horn", "", {"honk", "beep"}, honk);
  addCommand("charge", "charge status", "", {"charge", "battery"}, chargeStatus);
  addCommand("flash", "flash your lights", "", {"flash", "blink"}, flashLights);
  addCommand("climate", "Set the climate temp, or turn 'on' or 'off'", "64", {"climate", "ac"},
             setClimate);
  addCommand("temp", "Get current temp state/settings", "", {"temp", "currenttemp"}, currentTemp);
  addCommand("lock", "Lock your vehicle", "", {"lock"}, lockVehicle);
  addCommand("unlock", "Unlock your vehicle", "", {"unlock"}, unlockVehicle);
  addCommand("enablestart", "Enable starting your vehicle", "accept S3cr3t!!",
             {"enablestart", "enable"}, enableStart);
  addCommand("disablestart", "Remove your password from KVStore", "", {"disable", "disablestart"},
             disableStart);
  addCommand("start", "Start your vehicle, if enabled", "", {"start", "remotestart"}, startVehicle);
  addCommand("trunk", "Open your trunk, front or rear", "front", {"trunk", "boot"}, openTrunk);
  addCommand("startcharge", "Start charging (if plugged in)", "", {"startcharge", "startc"},
             startCharge);
  addCommand("stopcharge", "Stop charging (if plugged in)", "", {"stopcharge", "stopc"},
             stopCharge);
  addCommand("in", "Delay a command to run at another time.", "2h3m startcharge",
             {"in", "delay", "wait"}, deferTime);
}

// Copies the adverts out of the catalogue, which stays intact for dispatch. The order is that of
// the addCommand calls, and the result is empty if setupCommands() has not run.
std::vector<keybase::CommandAdvertisement> advertisements() {
  std::vector<keybase::CommandAdvertisement> adverts;
  adverts.reserve(commands.size());
  for (const BotCommand& c : commands) adverts.push_back(c.Advert);
  return adverts;
}

}  // namespace bot
