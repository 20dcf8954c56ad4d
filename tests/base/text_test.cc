#include "base/text.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Trim, DropsBlanksAtBothEndsOnly) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"abc", "abc"},
      {"  a b  ", "a b"},
      {"\r\n{\"x\": 1}\n", "{\"x\": 1}"},
      {"a\n\nb", "a\n\nb"},  // inner line breaks stay
      {"\va\f", "\va\f"},    // only blank, tab, CR and LF count
      {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim(c.text), c.trimmed) << '"' << c.text << '"';
}

TEST(Quoted, EscapesWhatGoEscapes) {
  struct Case {
    std::string_view text;
    std::string_view quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"1h30m", R"("1h30m")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"a\nb\tc\r", R"("a\x0ab\x09c\x0d")"},
      {std::string_view("\0x", 2), R"("\x00x")"},
      {"\x7f~", "\"\x7f~\""},             // DEL is printable to Go
      {"5\xc2\xb5s", R"("5\xc2\xb5s")"},  // every byte of a non-ASCII character
      {"\xff", R"("\xff")"},              // a broken one too
  };
  for (const Case& c : cases) EXPECT_EQ(quoted(c.text), c.quoted) << c.quoted;
}

}  // namespace
}  // namespace base
