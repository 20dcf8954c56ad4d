/*
 * Builds the table that chat commands are advertised and dispatched from. Each entry joins the
 * text shown to users, the trigger words, the handler and two flags on what the words after the
 * trigger hold. setupCommands fills the table in a fixed order, with more entries in clear mode,
 * and advertisements copies the public part of a finished table in that same order.
 */
#include "bot/bot_commands.h"

#include <string>
#include <vector>

#include "bot/account_commands.h"
#include "bot/charge_commands.h"
#include "bot/climate_commands.h"
#include "bot/defer_command.h"
#include "bot/help_command.h"
#include "bot/remote_start.h"
#include "bot/vehicle_actions.h"
#include "bot/vehicle_select.h"

namespace bot {

namespace {

using Handler = void (*)(const Context& ctx, keybase::ChatMessage m);

// What the words after a command's trigger hold, when that is more than plain words.
enum class Carries { Words, Secret, Command };

// Only the name, description and usage go into the advert, so an alias such as "auth" is not
// announced. The name is not made a trigger here, which is why each entry repeats it among its
// triggers. Carries defaults to plain words: a command that takes a password or token must say
// Secret, or its entry will not mark those words as ones to hide.
BotCommand command(std::string name, std::string description, std::string usage,
                   std::vector<std::string> triggers, Handler exec,
                   Carries carries = Carries::Words) {
  keybase::CommandAdvertisement advert;
  advert.Type = "public";
  advert.Commands.push_back({std::move(name), std::move(description), std::move(usage), {}});
  // The last two values fill CarriesSecret and CarriesCommand by position; both are bool, so
  // swapping them would still compile.
  return {std::move(advert), std::move(triggers), exec, carries == Carries::Secret,
          carries == Carries::Command};
}

}  // namespace

std::vector<BotCommand> setupCommands(ReplyMode mode) {
  std::vector<BotCommand> commands;
  commands.push_back(
      command("authenticate", "Authenticate with Tesla, please use exploding message.",
              "you@example.com S3cr3t!!", {"authenticate", "auth"}, authenticate, Carries::Secret));
  commands.push_back(command("reset", "reset bot data", "", {"reset"}, reset));
  commands.push_back(command("list", "list account vehicles", "", {"list", "cars"}, listVehicles));
  commands.push_back(command("honk", "honk your vehicle horn", "", {"honk", "beep"}, honk));
  commands.push_back(command("charge", "charge status", "", {"charge", "battery"}, chargeStatus));
  commands.push_back(command("flash", "flash your lights", "", {"flash", "blink"}, flashLights));
  commands.push_back(command("climate", "Set the climate temp, or turn 'on' or 'off'", "64",
                             {"climate", "ac"}, setClimate));
  commands.push_back(
      command("temp", "Get current temp state/settings", "", {"temp", "currenttemp"}, currentTemp));
  commands.push_back(command("lock", "Lock your vehicle", "", {"lock"}, lockVehicle));
  commands.push_back(command("unlock", "Unlock your vehicle", "", {"unlock"}, unlockVehicle));
  commands.push_back(command("enablestart", "Enable starting your vehicle", "accept S3cr3t!!",
                             {"enablestart", "enable"}, enableStart, Carries::Secret));
  commands.push_back(command("disablestart", "Remove your password from KVStore", "",
                             {"disable", "disablestart"}, disableStart));
  commands.push_back(command("start", "Start your vehicle, if enabled", "",
                             {"start", "remotestart"}, startVehicle));
  commands.push_back(
      command("trunk", "Open your trunk, front or rear", "front", {"trunk", "boot"}, openTrunk));
  commands.push_back(command("startcharge", "Start charging (if plugged in)", "",
                             {"startcharge", "startc"}, startCharge));
  commands.push_back(command("stopcharge", "Stop charging (if plugged in)", "",
                             {"stopcharge", "stopc"}, stopCharge));
  // In "in 2h3m startcharge" the words hold a whole command; whether they include a secret depends
  // on that inner command's own flag.
  commands.push_back(command("in", "Delay a command to run at another time.", "2h3m startcharge",
                             {"in", "delay", "wait"}, deferTime, Carries::Command));
  // Appended last, so the first 17 entries keep their places in both modes.
  if (mode == ReplyMode::clear) {
    commands.push_back(command("help", "List the commands", "", {"help"}, showHelp));
    commands.push_back(
        command("pending", "List this team's delayed commands", "", {"pending"}, listPending));
    commands.push_back(
        command("cancel", "Cancel a delayed command", "2", {"cancel"}, cancelPending));
  }
  return commands;
}

std::vector<keybase::CommandAdvertisement> advertisements(const std::vector<BotCommand>& commands) {
  std::vector<keybase::CommandAdvertisement> adverts;
  adverts.reserve(commands.size());
  // Each advert holds one command, so the 20 entries of clear mode give 20 adverts.
  for (const BotCommand& c : commands) adverts.push_back(c.Advert);
  return adverts;
}

}  // namespace bot
