#include "bot/secret_mask.h"

#include "base/words.h"
#include "bot/dispatch.h"
#include "bot/word_match.h"

namespace bot {

namespace {

constexpr std::string_view kMask = "*****";

// The masking the catalogue asks for: the words after the trigger of a command that carries a
// secret, each as "*****", the blanks between them kept.
std::string maskedByCatalogue(const std::vector<BotCommand>& commands, const std::string& command) {
  keybase::ChatMessage probe;
  probe.Content.Text.emplace();
  probe.Content.Text->Body = command;
  const BotCommand* c = matchCommand(commands, probe);
  if (c == nullptr) return command;
  if (c->CarriesCommand) {
    const std::string nested = carriedCommand(command);
    if (nested.empty()) return command;
    return command.substr(0, command.size() - nested.size()) + maskedByCatalogue(commands, nested);
  }
  if (!c->CarriesSecret) return command;
  std::vector<std::string> words = base::splitWords(command);
  std::string out = words[0];
  for (std::size_t i = 1; i < words.size(); ++i) {
    out += ' ';
    if (!words[i].empty()) out += kMask;
  }
  return out;
}

// A byte that parts words for this purpose: any ASCII blank or control, and every byte of a
// non-ASCII character (a no-break space among them), so that no look-alike blank hides a word.
bool parts(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b <= 0x20 || b >= 0x7f;
}

// The word's letters and digits, in lower case.
std::string letters(std::string_view word) {
  std::string out;
  for (const char c : asciiLower(word)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

// Whether what follows holds anything but masks and blanks.
bool showsMore(std::string_view rest) {
  for (const char c : rest) {
    if (c != '*' && !parts(c)) return true;
  }
  return false;
}

}  // namespace

std::string carriedCommand(std::string_view body) {
  std::size_t first = body.find(' ');
  if (first == std::string_view::npos) return {};
  std::size_t second = body.find(' ', first + 1);
  if (second == std::string_view::npos) return {};
  return std::string(body.substr(second + 1));
}

bool nearSecretTrigger(const std::vector<BotCommand>& commands, std::string_view word) {
  const std::string w = letters(word);
  if (w.empty()) return false;
  for (const BotCommand& c : commands) {
    if (!c.CarriesSecret) continue;
    for (const std::string& trigger : c.Triggers) {
      if (w == trigger || (w.size() >= 2 && trigger.starts_with(w))) return true;
      // A letter changed, swapped or left out; a word longer than the trigger is another word
      // ("authx").
      if (w.size() <= trigger.size() && trigger.size() >= 4 && typoDistance(w, trigger, 1) <= 1) {
        return true;
      }
    }
  }
  return false;
}

std::string maskedCommand(const std::vector<BotCommand>& commands, const std::string& command) {
  std::string shown = maskedByCatalogue(commands, command);
  std::size_t at = 0;
  while (at < shown.size()) {
    while (at < shown.size() && parts(shown[at])) ++at;
    std::size_t end = at;
    while (end < shown.size() && !parts(shown[end])) ++end;
    if (end > at && nearSecretTrigger(commands, std::string_view(shown).substr(at, end - at))) {
      if (!showsMore(std::string_view(shown).substr(end))) return shown;
      return shown.substr(0, end) + " " + std::string(kMask);
    }
    at = end;
  }
  return shown;
}

}  // namespace bot
