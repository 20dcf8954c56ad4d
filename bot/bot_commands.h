#pragma once
// The command catalogue: what is advertised of every chat command, the words that start it, its
// handler and what its words hold, in the order of the advertisement and of the dispatch walk.
#include <functional>
#include <string>
#include <vector>

#include "bot/reply_mode.h"
#include "keybase/chat_types.h"

namespace bot {

struct Context;

// One chat command of the catalogue.
struct BotCommand {
  keybase::CommandAdvertisement Advert;
  std::vector<std::string> Triggers;
  // The handler: it reports everything it has to say in the chat itself.
  std::function<void(const Context& ctx, keybase::ChatMessage m)> Exec;
  // The words after the trigger are a secret (a password or a token): what repeats the command,
  // as the delayed command's confirmation does, must not show them.
  bool CarriesSecret = false;
  // The words after the trigger end in another command, with words of its own: a delay, then
  // what to run when it is due.
  bool CarriesCommand = false;
};

// The 17 commands, in catalogue order; in clear mode followed by help, pending and cancel.
[[nodiscard]] std::vector<BotCommand> setupCommands(ReplyMode mode = ReplyMode::seed);
// The advertisement: the Advert of every command, in the same order.
[[nodiscard]] std::vector<keybase::CommandAdvertisement> advertisements(
    const std::vector<BotCommand>& commands);

}  // namespace bot
