#pragma once
// What a lasting message of the bot may show of a command that someone typed, such as the one a
// delay will run: never the words of a command that carries a secret.
#include <string>
#include <string_view>
#include <vector>

#include "bot/bot_commands.h"

namespace bot {

// The command a delay's words carry: the text after the second blank, byte for byte; empty when
// there is none.
std::string carriedCommand(std::string_view body);

// `command` as it may be shown. The words after the trigger of a command that carries a secret
// (BotCommand::CarriesSecret) become "*****" each, also inside the command a delay carries. And
// failing safe: after any word that is, or nearly is, such a trigger (another letter case, a
// "!", a tab or other blank around it, a beginning of it such as "authenticat", a letter
// changed, swapped or left out) everything is masked, whether or not the dispatch would run it.
std::string maskedCommand(const std::vector<BotCommand>& commands, const std::string& command);

// Whether `word`, letter case, "!" and punctuation aside, is or nearly is a trigger of a command
// that carries a secret.
bool nearSecretTrigger(const std::vector<BotCommand>& commands, std::string_view word);

}  // namespace bot
