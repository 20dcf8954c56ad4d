/*
 * Cuts the text in one left-to-right pass; what follows the last blank is added too, so even empty
 * text gives one word.
 */
#include "base/words.h"

namespace base {

std::vector<std::string> splitWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (;;) {
    const std::size_t blank = text.find(' ', start);
    if (blank == std::string_view::npos) {
      words.emplace_back(text.substr(start));
      return words;
    }
    words.emplace_back(text.substr(start, blank - start));
    start = blank + 1;
  }
}

}  // namespace base
