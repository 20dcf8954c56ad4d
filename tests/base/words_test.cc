#include "base/words.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(SplitWords, SplitsAtEveryBlankKeepingEmptyPieces) {
  struct Case {
    std::string_view text;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"", {""}},
      {"in", {"in"}},
      {"in 2h3m startcharge", {"in", "2h3m", "startcharge"}},
      {" a  b ", {"", "a", "", "b", ""}},
      {"in  2h", {"in", "", "2h"}},
      {" ", {"", ""}},
      {"a\tb\nc d", {"a\tb\nc", "d"}},  // tabs and line breaks stay inside words
      {"caf\xc3\xa9 \xc2\xa0x", {"caf\xc3\xa9", "\xc2\xa0x"}},  // no-break space is no blank
  };
  for (const Case& c : cases) {
    EXPECT_EQ(splitWords(c.text), c.words) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace base
