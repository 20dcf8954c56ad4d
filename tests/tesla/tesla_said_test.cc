// Tesla's own words in a failure's text: bounded, without tokens, escaped.
#include "tesla/internal/tesla_said.h"

#include <gtest/gtest.h>

namespace tesla {
namespace {

TEST(TeslaSaid, TheWordsAreQuotedBoundedAndMasked) {
  const std::string jwt =
      "eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJodHRwczovL2F1dGgudGVzbGEuY29tIn0.c2ln";
  const struct {
    std::string text;
    std::vector<std::string> secrets;
    std::string said;
  } cases[] = {
      {"Login required", {}, R"(; Tesla said: "Login required")"},
      {"  \n", {}, ""},
      {"", {}, ""},
      // Addresses and Tesla's hyphenated words stay readable.
      {"Tesla Vehicle Command Protocol required, please refer to the documentation here: "
       "https://developer.tesla.com/docs/fleet-api#2023-10-09-rest-api-vehicle-commands-endpoint-"
       "deprecation-warning",
       {},
       R"(; Tesla said: "Tesla Vehicle Command Protocol required, please refer to the )"
       R"(documentation here: https://developer.tesla.com/docs/fleet-api#2023-10-09-rest-api-)"
       R"(vehicle-commands-endpoint-deprecation-warning")"},
      // A line break, a quote, a backslash and a byte beyond ASCII cannot break the line.
      {"bad\r\nError: forged \"line\" \\ \xC3\xA9",
       {},
       R"(; Tesla said: "bad\x0d\x0aError: forged \"line\" \\ \xc3\xa9")"},
      // Tokens: a JWT, Fleet's and the old owner API's opaque ones, and what the request sent.
      {"invalid refresh_token " + jwt + " (expired)",
       {},
       R"x(; Tesla said: "invalid refresh_token ***** (expired)")x"},
      {"token NA_0123456789abcdef0123456789abcdef0123 is spent",
       {},
       R"(; Tesla said: "token ***** is spent")"},
      {"qts-2b7e1516 28aed2a6abf71588 09cf4f3c",
       {"28aed2a6abf71588"},
       R"(; Tesla said: "qts-2b7e1516 ***** 09cf4f3c")"},
      {"no account for p&#%+w0rd", {"p&#%+w0rd"}, R"(; Tesla said: "no account for *****")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(teslaSaid(c.text, c.secrets), c.said);
  }
}

TEST(TeslaSaid, LongWordsAreCutAtTheLimitOnACharactersStart) {
  std::string words;
  while (words.size() < kSaidLimit - 1) words += "word ";
  words.resize(kSaidLimit - 1);
  // The limit falls between the two bytes of "é".
  const std::string said = teslaSaid(words + "\xC3\xA9" + "tail");
  EXPECT_EQ(said, "; Tesla said: \"" + words + "...\"");
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "word ";
  const std::string cut = teslaSaid(many);
  EXPECT_EQ(cut.size(), std::string("; Tesla said: \"").size() + kSaidLimit + 4);
  EXPECT_TRUE(cut.ends_with("...\""));
}

}  // namespace
}  // namespace tesla
