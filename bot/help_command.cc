#include "bot/help_command.h"

#include <algorithm>

#include "bot/dispatch.h"
#include "bot/reply.h"
#include "bot/secret_mask.h"
#include "bot/word_match.h"

namespace bot {

std::string didYouMean(const Context& ctx, std::string_view word) {
  const std::string typed = asciiLower(word);
  if (typed.empty()) return {};
  // A short word is near too many others for a slip to tell.
  const std::size_t slips = typed.size() <= 4 ? 1 : 2;
  const std::string* best = nullptr;
  std::size_t bestDistance = slips + 1;
  for (const BotCommand& c : ctx.commands) {
    for (const std::string& trigger : c.Triggers) {
      const std::size_t d = typoDistance(typed, trigger, slips);
      if (d < bestDistance) {
        best = &trigger;
        bestDistance = d;
      }
    }
  }
  if (best == nullptr) return {};
  return base::format(replyTexts().didYouMean, *best);
}

void showHelp(const Context& ctx, keybase::ChatMessage m) {
  const ReplyTexts& t = replyTexts();
  std::string text(t.helpHead);
  for (const BotCommand& c : ctx.commands) {
    const keybase::AdvertisedCommand& advert = c.Advert.Commands.at(0);
    std::string others;
    for (const std::string& trigger : c.Triggers) {
      if (trigger == advert.Name) continue;
      others += (others.empty() ? "!" : ", !") + trigger;
    }
    text += base::format(t.helpLine, advert.Name, advert.Usage.empty() ? "" : " " + advert.Usage,
                         others.empty() ? std::string() : base::format(t.helpAlso, others),
                         advert.Description);
  }
  answer(ctx, m, text, "done");
}

void hintUnknownCommand(const Context& ctx, keybase::ChatMessage m) {
  const ReplyTexts& t = replyTexts();
  const std::string word = commandWord(m.Content.Text->Body);
  std::string text = base::format(t.unknownCommand, didYouMean(ctx, word));
  // The whole message may be one word to the dispatch ("!auth\tme\tpw"): any near miss of a
  // command that carries a secret is looked for in every piece of it.
  const std::string shown = maskedCommand(ctx.commands, m.Content.Text->Body);
  if (shown != m.Content.Text->Body) {
    const bool deleted = ctx.chat->deleteMessage(m.ConvID, m.Id).has_value();
    text += deleted ? t.deletedNearMiss : t.couldNotDeleteNearMiss;
  }
  answer(ctx, m, text, "refused: no such command");
}

}  // namespace bot
