/*
 * Pins down the text-level URL helpers on which sign-in and the API requests rest, using literal
 * inputs and no network. Escaping and parsing are checked as inverses, redaction by the exact text
 * it leaves, and the plain-HTTP rule by a table of accepted and refused addresses.
 */
#include "tesla/url.h"

#include <gtest/gtest.h>

namespace tesla {
namespace {

TEST(Url, EscapesEverythingButUnreservedCharacters) {
  EXPECT_EQ(escapeQueryValue("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(escapeQueryValue("p&ss #%+ w=rd/?"), "p%26ss%20%23%25%2B%20w%3Drd%2F%3F");
  // Bytes outside ASCII are escaped one by one, with upper-case digits.
  EXPECT_EQ(escapeQueryValue("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(encodeFields({{"a b", "1&2"}, {"cancel", ""}}), "a%20b=1%262&cancel=");
}

TEST(Url, ParsesAQueryBackToItsValues) {
  const std::string password = "p&ss #%+ w=rd";
  // A bare "+" reads as a space, while the escaper writes a real plus as %2B, so the password
  // survives. A broken escape stays as it is, and the first of two equal names wins.
  const auto query = parseQuery("https://h/x?password=" + escapeQueryValue(password) +
                                "&plus=a+b&bad=%zz&empty&dup=1&dup=2#frag=1");
  EXPECT_EQ(query.at("password"), password);
  EXPECT_EQ(query.at("plus"), "a b");
  EXPECT_EQ(query.at("bad"), "%zz");
  EXPECT_EQ(query.at("empty"), "");
  EXPECT_EQ(query.at("dup"), "1");
  EXPECT_FALSE(query.contains("frag"));
  // After "#" a question mark belongs to the fragment and starts no query.
  EXPECT_TRUE(parseQuery("https://h/x#a?b=c").empty());
}

TEST(Url, RedactsSecretQueryValues) {
  EXPECT_EQ(redactUrl("https://h/api/1/vehicles/1/command/remote_start_drive?password=s%26cret"),
            "https://h/api/1/vehicles/1/command/remote_start_drive?password=*****");
  // Names are matched without regard to case, and both state and the fragment stay readable.
  EXPECT_EQ(redactUrl("http://h/cb?code=abc&state=xyz&PassWord=1&refresh_token=r#f"),
            "http://h/cb?code=*****&state=xyz&PassWord=*****&refresh_token=*****#f");
  EXPECT_EQ(redactUrl("https://h/path"), "https://h/path");
}

TEST(Url, AllowsPlainHttpOnlyToLoopbackHosts) {
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://owner-api.teslamotors.com", true},
      {"HTTPS://auth.tesla.com/", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.200.3.4", true},
      {"http://localhost:1234/", true},
      {"http://LOCALHOST", true},
      {"http://[::1]:9000", true},
      {"http://example.com", false},
      {"http://128.0.0.1", false},
      {"http://10.0.0.1", false},
      {"http://127.0.0.1.example.com", false},
      {"http://localhost.example.com", false},
      {"http://[::2]", false},
      {"ftp://127.0.0.1", false},
      {"file:///etc/passwd", false},
      {"owner-api.teslamotors.com", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(checkSecureUrl(c.url).has_value(), c.allowed);
  }
  const auto refused = checkSecureUrl("http://example.com/x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("example.com"), std::string::npos);
}

TEST(Url, ResolvesRedirectsAndSplitsOrigins) {
  // A location that starts with "/" replaces path and query and keeps the scheme, host and port.
  EXPECT_EQ(resolveUrl("http://127.0.0.1:5/oauth2/v3/authorize?a=1", "/cn/oauth2/v3/authorize?b=2"),
            "http://127.0.0.1:5/cn/oauth2/v3/authorize?b=2");
  EXPECT_EQ(resolveUrl("https://auth.tesla.com/x", "https://auth.tesla.cn/oauth2/v3/authorize"),
            "https://auth.tesla.cn/oauth2/v3/authorize");
  EXPECT_EQ(originOf("http://127.0.0.1:5/cn/oauth2/v3?x=1"), "http://127.0.0.1:5");
  EXPECT_EQ(originOf("https://auth.tesla.com/oauth2/v3"), "https://auth.tesla.com");
  EXPECT_EQ(withoutTrailingSlash("https://h//"), "https://h");
}

}  // namespace
}  // namespace tesla
