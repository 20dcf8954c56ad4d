/*
 * Checks the stored text form of an AuthToken in both directions: encodeAuthToken must give an
 * exact text, and decodeAuthToken must read it back or refuse it with an error that leaves the
 * content out. The decoder's result has two layers: the outer one says whether the text was
 * acceptable, the inner one whether it held a token. Encoding writes the expiry with the local
 * offset, so tests that compare such text fix the TZ variable first.
 */
#include "tesla/auth_token.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace tesla {
namespace {

// Sets TZ for one test and puts the old value back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // Copied into a string because the pointer from getenv may not outlive the setenv below. An
    // unset TZ leaves old_ empty, which makes the destructor remove the variable.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    // The C library keeps the zone it last read, so tzset makes it take up the changed TZ.
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", old_.c_str(), 1);
    }
    tzset();
  }

 private:
  std::string old_;
};

AuthToken sample() {
  AuthToken token;
  token.AccessToken = "eyJaccess";
  token.TokenType = "Bearer";
  token.RefreshToken = "eyJrefresh";
  token.Expiry = base::WallTime{1614949629, 123456789};  // 2021-03-05T13:07:09.123456789Z
  return token;
}

// Issuer is not compared, so a test that sets it must check it separately.
void expectSame(const AuthToken& a, const AuthToken& b) {
  EXPECT_EQ(a.AccessToken, b.AccessToken);
  EXPECT_EQ(a.TokenType, b.TokenType);
  EXPECT_EQ(a.RefreshToken, b.RefreshToken);
  EXPECT_EQ(a.Expiry, b.Expiry);
}

// POSIX zone strings count west of UTC as positive, so CET-1 is one hour ahead and 13:07:09
// becomes 14:07:09+01:00; summer time starts only on the last Sunday of March. In the same way
// 3:30 lies behind UTC and gives 09:37:09-03:30.
TEST(AuthToken, EncodesKeysInOrderWithLocalOffset) {
  const struct {
    const char* zone;
    const char* text;
  } cases[] = {
      {"UTC0", R"({"access_token":"eyJaccess","token_type":"Bearer","refresh_token":"eyJrefresh",)"
               R"("expiry":"2021-03-05T13:07:09.123456789Z"})"},
      {"CET-1CEST,M3.5.0,M10.5.0/3",
       R"({"access_token":"eyJaccess","token_type":"Bearer","refresh_token":"eyJrefresh",)"
       R"("expiry":"2021-03-05T14:07:09.123456789+01:00"})"},
      {"<-0330>3:30",
       R"({"access_token":"eyJaccess","token_type":"Bearer","refresh_token":"eyJrefresh",)"
       R"("expiry":"2021-03-05T09:37:09.123456789-03:30"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    ScopedTimeZone zone(c.zone);
    const std::string text = encodeAuthToken(sample());
    EXPECT_EQ(text, c.text);
    auto back = decodeAuthToken(text);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    ASSERT_TRUE(back->has_value());
    // Equal expiries show that decoding takes the offset off again: 14:07:09+01:00 comes back as
    // 1614949629 seconds.
    expectSame(**back, sample());
  }
}

// The zero time keeps its Z even in a zone one hour ahead, and trailing zeros of a fraction are
// dropped, so 500000000 nanoseconds become .5.
TEST(AuthToken, LeavesOutEmptyTypeAndRefreshTokenAndWritesTheZeroTime) {
  ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(encodeAuthToken(AuthToken{}), R"({"access_token":"","expiry":"0001-01-01T00:00:00Z"})");
  AuthToken whole;
  whole.AccessToken = "a";
  whole.Expiry = base::WallTime{1614949629, 500000000};
  EXPECT_EQ(encodeAuthToken(whole),
            R"({"access_token":"a","expiry":"2021-03-05T14:07:09.5+01:00"})");
}

TEST(AuthToken, DecodesTokensWrittenByEarlierVersions) {
  // Hand-written in the stored form, as an earlier version of the bot wrote it.
  auto token =
      decodeAuthToken(R"({"access_token":"abc","token_type":"Bearer","refresh_token":"def",)"
                      R"("expiry":"2021-03-05T14:07:09.123456789+01:00"})");
  ASSERT_TRUE(token.has_value()) << token.error().message;
  ASSERT_TRUE(token->has_value());
  EXPECT_EQ((*token)->AccessToken, "abc");
  EXPECT_EQ((*token)->TokenType, "Bearer");
  EXPECT_EQ((*token)->RefreshToken, "def");
  // No zone is set in this test, as the offset in the text alone fixes the instant.
  EXPECT_EQ((*token)->Expiry, (base::WallTime{1614949629, 123456789}));

  auto never = decodeAuthToken(R"({"access_token":"abc","expiry":"0001-01-01T00:00:00Z"})");
  ASSERT_TRUE(never.has_value() && never->has_value());
  EXPECT_TRUE((*never)->Expiry.isZero());
  EXPECT_TRUE((*never)->RefreshToken.empty());
}

// The issuer of another region's token rides along as a fifth key, after the four that earlier
// versions write and read; they ignore it.
TEST(AuthToken, KeepsTheIssuerUnderAnExtraKeyAfterTheOthers) {
  ScopedTimeZone utc("UTC");
  AuthToken token = sample();
  token.Issuer = "https://auth.tesla.cn/oauth2/v3";
  const std::string text = encodeAuthToken(token);
  EXPECT_EQ(
      text,
      R"({"access_token":"eyJaccess","token_type":"Bearer","refresh_token":"eyJrefresh",)"
      R"("expiry":"2021-03-05T13:07:09.123456789Z","issuer":"https://auth.tesla.cn/oauth2/v3"})");
  auto back = decodeAuthToken(text);
  ASSERT_TRUE(back.has_value() && back->has_value());
  expectSame(**back, token);
  EXPECT_EQ((*back)->Issuer, token.Issuer);
  // Without an issuer the text is the one earlier versions wrote.
  EXPECT_EQ(encodeAuthToken(sample()).find("issuer"), std::string::npos);
  // The error names the key and the expected type, not the value found or the access token.
  auto wrong = decodeAuthToken(R"({"access_token":"secret","issuer":5})");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message, "stored token: issuer is not a string");
}

TEST(AuthToken, NullIsNoTokenAndEmptyObjectIsAnEmptyToken) {
  auto none = decodeAuthToken("null");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  auto empty = decodeAuthToken(" {} ");
  ASSERT_TRUE(empty.has_value() && empty->has_value());
  EXPECT_TRUE((*empty)->AccessToken.empty());
  EXPECT_TRUE((*empty)->Expiry.isZero());

  // Unknown keys are skipped whatever their type, and a null expiry counts as the zero time.
  auto extra = decodeAuthToken(R"({"access_token":"x","id_token":7,"scope":["a"],"expiry":null})");
  ASSERT_TRUE(extra.has_value() && extra->has_value());
  EXPECT_EQ((*extra)->AccessToken, "x");
  EXPECT_TRUE((*extra)->Expiry.isZero());
}

// An empty expiry string is refused although null is accepted, and so is 30 February, which has
// the right shape but is no real day.
TEST(AuthToken, RefusesWhatIsNotATokenWithoutQuotingIt) {
  const char* cases[] = {
      "",
      "garbage-secret",
      "{\"access_token\":\"secret\"",
      "[]",
      "\"secret\"",
      "42",
      R"({"access_token":12345})",
      R"({"access_token":"secret","token_type":true})",
      R"({"access_token":"secret","refresh_token":{}})",
      R"({"access_token":"secret","expiry":20210305})",
      R"({"access_token":"secret","expiry":""})",
      R"({"access_token":"secret","expiry":"yesterday"})",
      R"({"access_token":"secret","expiry":"2021-03-05 14:07:09"})",
      R"({"access_token":"secret","expiry":"2021-02-30T14:07:09Z"})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto token = decodeAuthToken(text);
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error().message.find("secret"), std::string::npos) << token.error().message;
  }
}

}  // namespace
}  // namespace tesla
