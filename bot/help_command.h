#pragma once
// Clear mode's help: !help lists the catalogue, and a message that begins with "!" and no known
// command gets a one-line hint.
#include <string>
#include <string_view>

#include "bot/context.h"
#include "keybase/chat_types.h"

namespace bot {

void showHelp(const Context& ctx, keybase::ChatMessage m);

// The answer to "!word" that is no trigger: the hint, with the nearest trigger when one is
// close. A near miss of a command that carries a secret ("!Auth me@x.com pw") is deleted, as it
// may hold a password.
void hintUnknownCommand(const Context& ctx, keybase::ChatMessage m);

// " (did you mean !honk?)" for a word that nearly is a trigger (letter case aside, or a slip or
// two in a longer word); empty when none is near. The word itself is never repeated: it may be
// all of a message that holds a secret.
std::string didYouMean(const Context& ctx, std::string_view word);

}  // namespace bot
