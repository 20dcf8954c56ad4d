// Linking without a password: a pasted refresh token, and a sign-in made in a browser.
#include "tesla/link.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_transport.h"
#include "fixtures.h"
#include "tesla/client.h"
#include "tesla/pkce.h"
#include "tesla/url.h"

namespace tesla {
namespace {

using nlohmann::json;

const Endpoints kTesla{};  // auth.tesla.com and the owner API

// Puts a token together from header, claims and a fixed last part; no key is involved, so the
// cases rest on the claims. The header's opening {" encodes to eyJ, the start by which a JWT can
// be known.
std::string jwt(const json& claims) {
  return base64Url(R"({"alg":"RS256","typ":"JWT"})") + "." + base64Url(claims.dump()) + "." +
         base64Url("sig");
}

// Nothing is sent here, as tokenFromRefreshToken takes no transport: it checks the text, reads the
// issuer if the token is a JWT and returns a token that still has to be exchanged.
TEST(Link, ARefreshTokenIsRenewedWhereItsIssuerSays) {
  // An empty issuer stands for the configured service, which is also the result for opaque tokens
  // and for a JWT whose iss is absent or not text. China's issuer is kept by name, without its
  // closing slash. With authBase set to the simulator, the simulator's own issuer counts as
  // configured.
  const struct {
    const char* what;
    std::string refresh;
    Endpoints endpoints;
    const char* issuer;  // nullptr: refused with `error`
    const char* error;
  } cases[] = {
      {"opaque, North America", "NA_4f2c9a", kTesla, "", nullptr},
      {"opaque, Europe", "EU_4f2c9a", kTesla, "", nullptr},
      {"a JWT of the configured service", jwt({{"iss", "https://auth.tesla.com/oauth2/v3"}}),
       kTesla, "", nullptr},
      {"a JWT of China's service", jwt({{"iss", "https://auth.tesla.cn/oauth2/v3/"}}), kTesla,
       "https://auth.tesla.cn/oauth2/v3", nullptr},
      {"a JWT of a simulator configured in its place",
       jwt({{"iss", "http://127.0.0.1:9/oauth2/v3"}}), Endpoints{.authBase = "http://127.0.0.1:9"},
       "", nullptr},
      {"a JWT without an issuer", jwt({{"sub", "1"}}), kTesla, "", nullptr},
      {"a JWT whose issuer is no text", jwt({{"iss", 7}}), kTesla, "", nullptr},
      {"eyJ but no JWT", "eyJ.%%.x", kTesla, nullptr,
       "the refresh token holds characters no Tesla token has"},
      {"a JWT of another host", jwt({{"iss", "https://evil.example/oauth2/v3"}}), kTesla, nullptr,
       "the refresh token names an issuer outside Tesla's sign-in: evil.example"},
      {"a JWT of Tesla's host over http", jwt({{"iss", "http://auth.tesla.com/oauth2/v3"}}), kTesla,
       nullptr, "the refresh token names an issuer outside Tesla's sign-in: auth.tesla.com"},
      {"empty", "", kTesla, nullptr, "the refresh token is empty"},
      {"a blank inside", "NA_4f2c 9a", kTesla, nullptr,
       "the refresh token holds characters no Tesla token has"},
      {"a line break inside", "NA_4f2c\n9a", kTesla, nullptr,
       "the refresh token holds characters no Tesla token has"},
      {"too long", "NA_" + std::string(9000, 'a'), kTesla, nullptr,
       "the refresh token is longer than any Tesla issues"},
  };
  // The refusals include a token of 9003 characters, and the scheme matters: Tesla's own host over
  // http is refused with the message for a foreign one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto token = tokenFromRefreshToken(c.refresh, c.endpoints);
    if (c.issuer == nullptr) {
      ASSERT_FALSE(token.has_value());
      EXPECT_EQ(token.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(token.has_value()) << token.error().message;
    EXPECT_EQ(token->AccessToken, "") << "the first use exchanges it";
    EXPECT_EQ(token->RefreshToken, c.refresh);
    EXPECT_EQ(token->Issuer, c.issuer);
    EXPECT_TRUE(token->Expiry.isZero());
  }
}

// Tesla's tokens name ".../oauth2/v3/nts", where no token endpoint answers: the exchange and
// every renewal go to the issuer's host at /oauth2/v3/token.
TEST(Link, ARealShapedRefreshTokenIsExchangedAndRenewedAtItsHostsTokenEndpoint) {
  const struct {
    const char* what;
    std::string iss;
    Endpoints endpoints;
    const char* tokenUrl;
    const char* issuer;  // kept in the stored token
  } cases[] = {
      {"Tesla's issuer", "https://auth.tesla.com/oauth2/v3/nts", kTesla,
       "https://auth.tesla.com/oauth2/v3/token", ""},
      {"China's issuer keeps its host", "https://auth.tesla.cn/oauth2/v3/nts", kTesla,
       "https://auth.tesla.cn/oauth2/v3/token", "https://auth.tesla.cn/oauth2/v3"},
      {"the sign-in redirect's issuer", "https://auth.tesla.com/oauth2/v3", kTesla,
       "https://auth.tesla.com/oauth2/v3/token", ""},
      {"a service mounted under a path", "http://127.0.0.1:9/cn/oauth2/v3/nts/",
       Endpoints{.authBase = "http://127.0.0.1:9"}, "http://127.0.0.1:9/cn/oauth2/v3/token",
       "http://127.0.0.1:9/cn/oauth2/v3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto token = tokenFromRefreshToken(jwt({{"iss", c.iss}, {"aud", c.tokenUrl}}), c.endpoints);
    ASSERT_TRUE(token.has_value()) << token.error().message;
    EXPECT_EQ(token->Issuer, c.issuer);

    auto log = std::make_shared<FakeLog>();
    log->answer = [](const HttpRequest&) -> base::Result<HttpResponse> {
      return reply(200, R"({"access_token":"eyJaccess","refresh_token":"eyJrefresh",)"
                        R"("expires_in":5,"token_type":"Bearer"})");
    };
    auto client =
        TeslaClient::fromToken(*token, c.endpoints, {}, std::make_unique<FakeTransport>(log));
    ASSERT_TRUE(client.has_value()) << client.error().message;
    ASSERT_TRUE(client->token().has_value()) << "the exchange";
    ASSERT_TRUE(client->token().has_value())
        << "a renewal: five seconds is within the renewal margin";
    ASSERT_EQ(log->requests.size(), 2u);
    for (const HttpRequest& r : log->requests) {
      EXPECT_EQ(r.url, c.tokenUrl);
      EXPECT_EQ(json::parse(r.body).at("grant_type"), "refresh_token");
    }
  }
  // The issuer check is the one it always was: Fleet's token host is none of the sign-in's.
  auto fleetIssued = tokenFromRefreshToken(
      jwt({{"iss", "https://fleet-auth.prd.vn.cloud.tesla.com/oauth2/v3/nts"}}), kTesla);
  ASSERT_FALSE(fleetIssued.has_value());
  EXPECT_EQ(fleetIssued.error().message,
            "the refresh token names an issuer outside Tesla's sign-in: "
            "fleet-auth.prd.vn.cloud.tesla.com");
}

// The state and verifier are random, so the test compares the URL with what signIn holds, not with
// fixed text. signIn must be kept until the browser returns, as finishing needs both values.
TEST(Link, TheBrowserSignInAsksForACodeWithPkce) {
  auto signIn = beginBrowserSignIn(kTesla, "tesla://auth/callback");
  ASSERT_TRUE(signIn.has_value()) << signIn.error().message;
  ASSERT_EQ(signIn->url.rfind("https://auth.tesla.com/oauth2/v3/authorize?", 0), 0u);
  const auto q = parseQuery(signIn->url);
  EXPECT_EQ(q.at("client_id"), "ownerapi");
  EXPECT_EQ(q.at("redirect_uri"), "tesla://auth/callback");
  EXPECT_EQ(q.at("response_type"), "code");
  EXPECT_EQ(q.at("scope"), "openid email offline_access");
  EXPECT_EQ(q.at("code_challenge_method"), "S256");
  // The URL carries the challenge, while the verifier stays in signIn to be sent with the code.
  EXPECT_EQ(q.at("code_challenge"), pkceChallenge(signIn->verifier));
  EXPECT_EQ(q.at("state"), signIn->state);
  EXPECT_EQ(signIn->state.size(), 24u);
  // Seven are named above, so an eighth parameter, such as the verifier itself, fails here.
  EXPECT_EQ(q.size(), 7u);
  auto other = beginBrowserSignIn(kTesla, "tesla://auth/callback");
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(other->state, signIn->state);
  EXPECT_NE(other->verifier, signIn->verifier);
}

// One sign-in serves each case, as finishing takes what beginBrowserSignIn returned and compares
// its state with the pasted address.
TEST(Link, TheAddressTheBrowserEndedOnIsExchanged) {
  auto signIn = beginBrowserSignIn(kTesla, "tesla://auth/callback");
  ASSERT_TRUE(signIn.has_value());
  const std::string back = "tesla://auth/callback?code=c0de&state=" + signIn->state;
  // The first address has blanks before it and a line break behind it, as pasted text may, and is
  // still read. The issuer picks the token host: tesla.cn sends the code to China and is recorded
  // in the token, while the configured issuer is recorded as empty.
  const struct {
    const char* what;
    std::string pasted;
    const char* tokenUrl;  // nullptr: refused with `error`, nothing sent
    const char* issuer;
    const char* error;
  } cases[] = {
      {"no issuer", "  " + back + "\r\n", "https://auth.tesla.com/oauth2/v3/token", "", nullptr},
      {"the configured issuer", back + "&issuer=https%3A%2F%2Fauth.tesla.com%2Foauth2%2Fv3",
       "https://auth.tesla.com/oauth2/v3/token", "", nullptr},
      {"China's issuer", back + "&issuer=https%3A%2F%2Fauth.tesla.cn%2Foauth2%2Fv3",
       "https://auth.tesla.cn/oauth2/v3/token", "https://auth.tesla.cn/oauth2/v3", nullptr},
      {"another host as issuer", back + "&issuer=https%3A%2F%2Fevil.example%2Foauth2%2Fv3", nullptr,
       nullptr, "the reply names an unexpected issuer"},
      {"another run's state", "tesla://auth/callback?code=c0de&state=other", nullptr, nullptr,
       "the reply's state does not match the request"},
      {"a cancelled sign-in", "tesla://auth/callback?error=login_cancelled&state=" + signIn->state,
       nullptr, nullptr, "Tesla answered login_cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto log = std::make_shared<FakeLog>();
    log->answer = [](const HttpRequest&) -> base::Result<HttpResponse> {
      return reply(200, fixture("token_authorization_code.json"));
    };
    FakeTransport transport(log);
    auto token = finishBrowserSignIn(kTesla, *signIn, c.pasted, transport);
    if (c.tokenUrl == nullptr) {
      ASSERT_FALSE(token.has_value());
      EXPECT_EQ(token.error().message, c.error);
      // The refusal has to come before the code is sent anywhere.
      EXPECT_TRUE(log->requests.empty());
      continue;
    }
    ASSERT_TRUE(token.has_value()) << token.error().message;
    EXPECT_EQ(token->Issuer, c.issuer);
    EXPECT_FALSE(token->AccessToken.empty());
    ASSERT_EQ(log->requests.size(), 1u);
    EXPECT_EQ(log->requests[0].url, c.tokenUrl);
    // Parsed before comparing, so the order of keys doesn't matter, but a missing or added one
    // fails. The code_verifier is the one whose challenge was in the URL, and redirect_uri repeats
    // the value given at the start.
    EXPECT_EQ(json::parse(log->requests[0].body),
              (json{{"grant_type", "authorization_code"},
                    {"client_id", "ownerapi"},
                    {"code", "c0de"},
                    {"code_verifier", signIn->verifier},
                    {"redirect_uri", "tesla://auth/callback"}}));
  }
}

// A Fleet app's sign-in: its client id and scopes, no PKCE; its code needs the app's secret, so
// it is refused here and nothing is sent.
TEST(Link, AFleetAppsSignInIsItsOwnAndItsCodeIsNotExchanged) {
  Endpoints fleet;
  fleet.fleet.on = true;
  fleet.fleet.clientId = "family-app";
  auto signIn = beginBrowserSignIn(fleet, "https://family.example/callback");
  ASSERT_TRUE(signIn.has_value()) << signIn.error().message;
  // The whole URL is compared, so an added PKCE parameter would fail; only the state differs
  // between runs.
  EXPECT_EQ(signIn->url,
            "https://auth.tesla.com/oauth2/v3/authorize?response_type=code&client_id=family-app"
            "&redirect_uri=https%3A%2F%2Ffamily.example%2Fcallback&scope=openid%20offline_access"
            "%20vehicle_device_data%20vehicle_cmds%20vehicle_charging_cmds&state=" +
                signIn->state);
  EXPECT_EQ(signIn->state.size(), 24u);
  EXPECT_EQ(signIn->verifier, "");

  auto log = std::make_shared<FakeLog>();
  FakeTransport transport(log);
  // The state matches, so what is refused is the exchange itself, not the reply.
  auto token = finishBrowserSignIn(
      fleet, *signIn, "https://family.example/callback?code=c0de&state=" + signIn->state,
      transport);
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error().message,
            "a Fleet app's code is exchanged with the app's client secret, which the bot does not "
            "hold");
  EXPECT_TRUE(log->requests.empty());
}

}  // namespace
}  // namespace tesla
