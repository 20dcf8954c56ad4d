/*
 * Turns sign-in callback URLs and issuer addresses into token endpoints and checks the results row
 * by row. The first test passes readAuthorizationRedirect a URL, the expected state "s1" and the
 * configured sign-in base, then compares either the code and token URL or the exact refusal text.
 * The second covers the mapping from issuer to token endpoint by itself. Both work on strings
 * alone, so no row depends on another.
 */
#include "tesla/sign_in_redirect.h"

#include <gtest/gtest.h>

namespace tesla {
namespace {

TEST(SignInRedirect, ChecksStateAndPicksTheTokenEndpoint) {
  const std::string sso = "https://auth.tesla.com";
  const std::string cb = "https://auth.tesla.com/void/callback?code=c0de&state=s1";
  const struct {
    std::string location;
    std::string ssoBase;
    const char* tokenUrl;  // nullptr: refused with `error`
    const char* error;
  } cases[] = {
      {cb, sso, "https://auth.tesla.com/oauth2/v3/token", nullptr},
      {cb + "&issuer=https%3A%2F%2Fauth.tesla.com%2Foauth2%2Fv3", sso,
       "https://auth.tesla.com/oauth2/v3/token", nullptr},
      {cb + "&issuer=https%3A%2F%2Fauth.tesla.cn%2Foauth2%2Fv3", sso,
       "https://auth.tesla.cn/oauth2/v3/token", nullptr},
      {cb + "&issuer=http%3A%2F%2F127.0.0.1%3A9%2Fcn%2Foauth2%2Fv3%2F", "http://127.0.0.1:9/cn",
       "http://127.0.0.1:9/cn/oauth2/v3/token", nullptr},
      {cb + "&issuer=https%3A%2F%2Fevil.example%2Foauth2%2Fv3", sso, nullptr,
       "the reply names an unexpected issuer"},
      {cb + "&issuer=http%3A%2F%2Fauth.tesla.com%2Foauth2%2Fv3", sso, nullptr,
       "the reply names an unexpected issuer"},
      {cb + "&issuer=https%3A%2F%2Fauth.tesla.com%3A8443%2Foauth2%2Fv3", sso, nullptr,
       "the reply names an unexpected issuer"},
      {cb + "&issuer=http%3A%2F%2F127.0.0.1%3A10%2Foauth2%2Fv3", "http://127.0.0.1:9", nullptr,
       "the reply names an unexpected issuer"},
      {"https://auth.tesla.com/void/callback?code=c0de&state=forged", sso, nullptr,
       "the reply's state does not match the request"},
      {"https://auth.tesla.com/void/callback?code=c0de", sso, nullptr,
       "the reply's state does not match the request"},
      {"https://auth.tesla.com/void/callback?state=s1", sso, nullptr,
       "the reply holds no authorization code"},
      {"https://auth.tesla.com/void/callback?error=login_cancelled&error_description=User%20"
       "cancelled%20login&state=s1",
       sso, nullptr, "Tesla answered login_cancelled; Tesla said: \"User cancelled login\""},
      {"tesla://auth/callback?code=c0de&state=s1", sso, "https://auth.tesla.com/oauth2/v3/token",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    auto grant = readAuthorizationRedirect(c.location, "s1", c.ssoBase);
    if (c.tokenUrl) {
      // gtest evaluates the streamed text just when the assertion fails, so error() is not touched
      // on a successful result.
      ASSERT_TRUE(grant.has_value()) << grant.error().message;
      EXPECT_EQ(grant->code, "c0de");
      EXPECT_EQ(grant->tokenUrl, c.tokenUrl);
    } else {
      ASSERT_FALSE(grant.has_value());
      EXPECT_EQ(grant.error().message, c.error);
    }
  }
}

// Whatever follows the host's /oauth2/v3 is replaced by /token, and a prefix before it, such as
// /cn, stays. The segment has to match whole: v3x does not count as v3, so that row falls back to
// the bare host. Text that is no URL gives an empty string instead of an error.
TEST(SignInRedirect, AnIssuersTokenEndpointIsItsHostsOauth2V3Token) {
  const struct {
    const char* issuer;
    const char* tokenUrl;
  } cases[] = {
      {"https://auth.tesla.com/oauth2/v3/nts", "https://auth.tesla.com/oauth2/v3/token"},
      {"https://auth.tesla.com/oauth2/v3", "https://auth.tesla.com/oauth2/v3/token"},
      {"https://auth.tesla.cn/oauth2/v3/nts/", "https://auth.tesla.cn/oauth2/v3/token"},
      {"https://auth.tesla.com", "https://auth.tesla.com/oauth2/v3/token"},
      {"https://auth.tesla.com/oauth2/v3x/nts", "https://auth.tesla.com/oauth2/v3/token"},
      {"http://127.0.0.1:9/cn/oauth2/v3/nts", "http://127.0.0.1:9/cn/oauth2/v3/token"},
      {"not a url", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.issuer);
    EXPECT_EQ(tokenUrlOfIssuer(c.issuer), c.tokenUrl);
  }
}

}  // namespace
}  // namespace tesla
