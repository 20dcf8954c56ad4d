#pragma once
#include <functional>
#include <string>
#include <vector>

#include "keybase/chat_types.h"

namespace bot {

// One chat command of the catalogue.
struct BotCommand {
  keybase::CommandAdvertisement Advert;
  std::vector<std::string> Triggers;
  std::function<void(keybase::ChatMessage)> Exec;
};

}  // namespace bot
