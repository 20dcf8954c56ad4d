// Linking without a password through the real binary: a refresh token in chat, `corvane link` with
// scripted terminal input, and single-use refresh tokens renewed again and again.
#include <algorithm>

#include "files.h"
#include "tesla/auth_token.h"
#include "tesla/curl_transport.h"
#include "tesla/html_form.h"
#include "tesla/pkce.h"
#include "tesla/url.h"
#include "tesla_fixture.h"

namespace {

using namespace e2e;

// scenario() registers this token with the simulator, so it can be renewed there once. It holds
// only letters, digits and an underscore, which form encoding leaves alone, so usesOf() can look
// for its plain text in a request body.
const std::string kOpaque = "NA_5c4d3b2a19f8e7d6c5b4a39281706f5e";
// The whole reply to !list, compared by exact text. The tests use it as proof that the token in
// the store can still be renewed and used.
const std::string kCars =
    "Detected vehicles for account: ```VIN: 5YJSA1CN5CFP01657\nName: Rocket\n\nVIN: "
    "5YJ3E1EA7KF317402\nName: Comet\n\n```";

// Today's service as far as linking goes: only tesla://auth/callback registered (the seed-era
// address too, for the in-chat sign-in), refresh tokens good for one use, and access tokens that
// live shorter than the bot's renewal margin, so that every command renews.
harness::ScenarioText scenario() {
  // The shared scenario file is changed in memory only, so other tests that read it see it as it
  // stands.
  Json s =
      Json::parse(harness::readFile(std::string(CORVANE_SOURCE_DIR) + "/tests/e2e/scenario.json"));
  s["redirect_uris"] = {"tesla://auth/callback", "https://auth.tesla.com/void/callback"};
  s["single_use_refresh"] = true;
  s["token_lifetime"] = 5;
  // The negative expires_in makes the access token expired from the start, so only the refresh
  // token is of use.
  s["tokens"].push_back({{"account", "owner@example.com"},
                         {"access_token", "opaque-access"},
                         {"refresh_token", kOpaque},
                         {"expires_in", -60}});
  return {s.dump()};
}

// GoogleTest builds a new fixture object for each TEST_F, so each test hands over the scenario
// anew. The tests count how often a token is spent and need that fresh start.
class Linking : public TeslaBot {
 protected:
  Linking() : TeslaBot(scenario()) {}

  // A JWT refresh token of the simulator's sign-in, as Tesla's are.
  std::string jwtRefreshToken() {
    // Three base64url parts joined by dots, as in any JWT. The header's first three bytes encode
    // to "eyJ", the prefix the chat test looks for in the renewed token. The last part is just the
    // encoded word "signature".
    const std::string jwt = tesla::base64Url(R"({"alg":"RS256","typ":"JWT"})") + "." +
                            tesla::base64Url(Json{{"iss", tesla.url() + "/oauth2/v3"}}.dump()) +
                            "." + tesla::base64Url("signature");
    // Registered while the simulator runs, not in scenario(), because the token's issuer holds
    // tesla.url().
    tesla.post("/sim/token", {{"account", "owner@example.com"},
                              {"access_token", "jwt-seed-access"},
                              {"refresh_token", jwt},
                              {"expires_in", -60}});
    return jwt;
  }

  std::optional<tesla::AuthToken> stored() {
    // Two layers are unwrapped here: the outer one is a decoding that failed, the inner one a
    // decoding that found no token. Both become nullopt, so a test's ASSERT_TRUE(token) covers
    // either case.
    auto token = tesla::decodeAuthToken(keybase.kvGet(kTeam, "authtok"));
    if (!token || !*token) return std::nullopt;
    return **token;
  }

  // The recorded token requests that carried `refreshToken`, with the statuses they got.
  std::vector<int> usesOf(const std::string& refreshToken) {
    // An empty result means the token was never sent, {200} that it was spent exactly once. A
    // second attempt with the same token would add a second status, so comparing the whole vector
    // also catches reuse.
    std::vector<int> out;
    for (const Json& r : tesla.requests()) {
      if (r.value("path", "") == "/oauth2/v3/token" &&
          r.value("body", "").find(refreshToken) != std::string::npos) {
        out.push_back(r.value("status", 0));
      }
    }
    return out;
  }

  // What a person does in the browser: opens the address, signs in, ends on the redirect.
  std::string signInInBrowser(const std::string& url) {
    tesla::CurlOptions options;
    // The page and the form go through one transport that keeps cookies, so a cookie set with the
    // page goes back with the form, as in a browser.
    options.keepCookies = true;
    auto transport = tesla::makeCurlTransport(options);
    // GoogleTest's ASSERT macros need a function returning void, so failures come back as text in
    // angle brackets. The caller's check of the address prefix then fails and prints that text.
    if (!transport) return "<no transport: " + transport.error().message + ">";
    tesla::HttpRequest open;
    open.url = url;
    auto page = (*transport)->send(open);
    if (!page || page->status != 200) return "<no sign-in page>";
    // The page's hidden inputs must go back along with the typed fields, so they are the base of
    // the form.
    tesla::Fields form = tesla::parseHiddenInputs(page->body);
    form.emplace_back("identity", "owner@example.com");
    // The password holds characters with a meaning in form encoding: a bare & would end the field
    // and a bare + would be read as a space. The sign-in works only if encodeFields() escapes
    // them.
    form.emplace_back("credential", "p&#%+w0rd");
    tesla::HttpRequest post;
    post.method = "POST";
    post.url = url;
    post.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    post.body = tesla::encodeFields(form);
    auto done = (*transport)->send(post);
    if (!done || done->status != 302) return "<the sign-in did not redirect>";
    return done->header("Location");
  }
};

TEST_F(Linking, ARefreshTokenInChatLinksTheTeam) {
  // jwtRefreshToken() runs while this table is built, so both tokens are known to the simulator
  // before the first round.
  const struct {
    const char* form;
    std::string refresh;
    std::string renewedPrefix;
  } cases[] = {{"opaque", kOpaque, "NA_"}, {"JWT", jwtRefreshToken(), "eyJ"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    // The second round must start unlinked; otherwise stored() could return the token left by the
    // first.
    if (!keybase.kvGet(kTeam, "authtok").empty()) {
      keybase.sim({"kv", "del", kTeam, "corvane", "authtok"});
    }
    auto posted = say("!auth token " + c.refresh);
    std::vector<Json> got = keybase.waitOutbox(4, posted.conv);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0]["body"],
              "Please remember to delete your message after we have authenticated!");
    EXPECT_EQ(got[1]["method"], "reaction");
    EXPECT_EQ(got[2]["method"], "delete");
    EXPECT_EQ(got[2]["message_id"], posted.id);
    EXPECT_EQ(got[3]["body"], "You're all set!");
    auto token = stored();
    ASSERT_TRUE(token);
    EXPECT_TRUE(token->RefreshToken.starts_with(c.renewedPrefix)) << token->RefreshToken;
    EXPECT_NE(token->RefreshToken, c.refresh);
    // Checked before !list, which renews again but with the stored replacement. Linking itself
    // must spend the given token, once.
    EXPECT_EQ(usesOf(c.refresh), std::vector<int>{200});
    EXPECT_EQ(replies("!list"), std::vector<std::string>{kCars}) << "the stored token works";
    EXPECT_EQ(bot.logFile().find(c.refresh), std::string::npos);
  }
}

TEST_F(Linking, ASingleUseRefreshTokenSurvivesRenewalAfterRenewal) {
  // Written straight into the store with an expiry long past, so the first command has to renew
  // before it can do anything else.
  keybase.kvPut(kTeam, "authtok",
                Json{{"access_token", "opaque-access"},
                     {"refresh_token", kOpaque},
                     {"expiry", "2020-01-01T00:00:00Z"}}
                    .dump());
  // Collects each refresh token seen in the store. With T0 for kOpaque, round 0 spends T0 and
  // stores T1, and round 1 spends T1 and stores T2, so the list ends as T0, T1, T2 with T2 still
  // unused.
  std::vector<std::string> spent = {kOpaque};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(replies("!list"), std::vector<std::string>{kCars});
    auto token = stored();
    ASSERT_TRUE(token);
    EXPECT_EQ(std::ranges::count(spent, token->RefreshToken), 0) << "a new one is stored";
    spent.push_back(token->RefreshToken);
  }
  // Two commands at once renew one after the other, each with the newest token.
  auto first = say("!list");
  // Sent without waiting for the first reply, so both commands can be in progress together. One
  // spends T2 and stores T3, the other spends T3 and stores T4. If both read T2, it would show up
  // in two token requests and the {200} check below would fail.
  auto second = say("!honk");
  EXPECT_EQ(repliesIn(first.conv, 1), std::vector<std::string>{kCars});
  EXPECT_EQ(repliesIn(second.conv, 1), std::vector<std::string>{"I've honked your horn!"});
  for (const std::string& refresh : spent) {
    EXPECT_EQ(usesOf(refresh), std::vector<int>{200}) << "each refresh token is used once";
  }
  // Both renewed, one after the other; the store holds the second one's token, not yet spent.
  auto last = stored();
  ASSERT_TRUE(last);
  EXPECT_EQ(std::ranges::count(spent, last->RefreshToken), 0);
  // This is T4: stored but not yet sent. The !list that follows is the one to spend it.
  EXPECT_EQ(usesOf(last->RefreshToken), std::vector<int>{});
  EXPECT_EQ(replies("!list"), std::vector<std::string>{kCars});
  EXPECT_EQ(bot.logFile().find("] Error: "), std::string::npos) << bot.logFile();
}

TEST_F(Linking, CorvaneLinkTakesTheAddressTheBrowserEndedOn) {
  // The session has to stay open from the printed address to the pasted reply: the reply's state
  // must match the request made by this same run.
  harness::CorvaneSession link({"link", kTeam}, keybase, &tesla);
  const std::string shown = link.waitOutput("and press Enter:\n");
  const std::string start = tesla.url() + "/oauth2/v3/authorize?";
  const std::size_t at = shown.find(start);
  // An ASSERT, because substr() below throws when the position is npos.
  ASSERT_NE(at, std::string::npos) << shown;
  const std::string url = shown.substr(at, shown.find('\n', at) - at);
  EXPECT_EQ(tesla::parseQuery(url).at("redirect_uri"), "tesla://auth/callback");
  const std::string location = signInInBrowser(url);
  ASSERT_EQ(location.rfind("tesla://auth/callback?code=", 0), 0u) << location;
  link.type(location);
  const harness::CommandResult r = link.finish();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  auto token = stored();
  ASSERT_TRUE(token);
  // The expiry comes from the stored token, so the message must agree with what was really saved.
  const std::string done = "Linked team " + kTeam + " to the Tesla account. Its access token is " +
                           "valid until " + base::formatRfc3339(token->Expiry) +
                           "; the bot renews it with its refresh token.\n";
  EXPECT_TRUE(r.out.ends_with(done)) << r.out;
  const std::string code = tesla::parseQuery(location).at("code");
  // Neither the one-time code nor the two tokens may be echoed, since terminal output is easily
  // kept or shared.
  EXPECT_EQ(r.out.find(code), std::string::npos);
  EXPECT_EQ(r.out.find(token->RefreshToken), std::string::npos);
  EXPECT_EQ(r.out.find(token->AccessToken), std::string::npos);
  EXPECT_EQ(replies("!list"), std::vector<std::string>{kCars});
}

TEST_F(Linking, CorvaneLinkTakesARefreshTokenInstead) {
  // The blanks before the token and the newline after it must be trimmed, as pasted text often
  // brings them along.
  const auto r = harness::runCorvane({"link", kTeam}, keybase, &tesla, {}, "  " + kOpaque + "\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Linked team " + kTeam + " to the Tesla account. "), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find(kOpaque), std::string::npos);
  auto token = stored();
  ASSERT_TRUE(token);
  EXPECT_TRUE(token->RefreshToken.starts_with("NA_"));
  EXPECT_EQ(usesOf(kOpaque), std::vector<int>{200});
  EXPECT_EQ(replies("!list"), std::vector<std::string>{kCars});

  // Linking again replaces the link, and says so. The list renewed the token once more, so the
  // stored refresh token is the one not spent yet.
  token = stored();
  ASSERT_TRUE(token);
  const auto again =
      harness::runCorvane({"link", kTeam}, keybase, &tesla, {}, token->RefreshToken + "\n");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("to the Tesla account, replacing its earlier link. "), std::string::npos)
      << again.out;
}

// A refresh token shaped as Tesla issues them today names ".../oauth2/v3/nts" as its issuer,
// where no token endpoint answers: the link and every renewal go to /oauth2/v3/token.
TEST_F(Linking, ARealShapedRefreshTokenLinksAndRenewsAtTheTokenEndpoint) {
  const std::string jwt = tesla::base64Url(R"({"alg":"RS256","typ":"JWT","kid":"k1"})") + "." +
                          tesla::base64Url(Json{{"iss", tesla.url() + "/oauth2/v3/nts"},
                                                {"aud", tesla.url() + "/oauth2/v3/token"},
                                                {"sub", "8c6f1b2a"},
                                                {"scp", {"openid", "email", "offline_access"}}}
                                               .dump()) +
                          "." + tesla::base64Url("signature");
  tesla.post("/sim/token", {{"account", "owner@example.com"},
                            {"access_token", "nts-seed-access"},
                            {"refresh_token", jwt},
                            {"expires_in", -60}});
  const std::size_t before = tesla.requests().size();
  auto posted = say("!auth token " + jwt, true);
  std::vector<Json> got = keybase.waitOutbox(3, posted.conv);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2]["body"], "You're all set!");
  auto linked = stored();
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->Issuer, "") << "the configured sign-in's own token endpoint";
  EXPECT_EQ(usesOf(jwt), std::vector<int>{200});

  // The access token lives shorter than the renewal margin: the command renews it again.
  EXPECT_EQ(replies("!list"), std::vector<std::string>{kCars});
  EXPECT_EQ(usesOf(linked->RefreshToken), std::vector<int>{200});
  std::vector<std::string> tokenPaths;
  const std::vector<Json> all = tesla.requests();
  for (std::size_t i = before; i < all.size(); ++i) {
    const std::string path = all[i].value("path", "");
    if (path.find("token") != std::string::npos) tokenPaths.push_back(path);
  }
  EXPECT_EQ(tokenPaths, (std::vector<std::string>{"/oauth2/v3/token", "/oauth2/v3/token"}));
}

TEST_F(Linking, CorvaneLinkRefusesWhatItCannotUseAndStoresNothing) {
  const struct {
    const char* what;
    std::string input;
    std::string error;
  } cases[] = {
      {"another run's address", "tesla://auth/callback?code=0123&state=elsewhere\n",
       "corvane link: Tesla's sign-in did not give a token: the reply's state does not match the "
       "request; nothing was stored. Run corvane link again and paste the address of that same "
       "run.\n"},
      {"no input at all", "",
       "corvane link: the input ended before an address or a token was given; nothing was "
       "stored\n"},
      {"a blank line", " \n", "corvane link: nothing was given; nothing was stored\n"},
      {"not a token", "my token!\n",
       "corvane link: the refresh token holds characters no Tesla token has; nothing was stored\n"},
      {"a token Tesla does not know", "NA_00000000\n",
       "corvane link: Tesla did not take the refresh token: renewing the Tesla access token: Tesla "
       "token request failed: 401 Unauthorized (login_required); Tesla said: \"Login required\"; "
       "nothing was stored\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = harness::runCorvane({"link", kTeam}, keybase, &tesla, {}, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(keybase.kvGet(kTeam, "authtok"), "");
  }
  // Keybase signed out: nothing to store with, said before anything is asked.
  harness::KeybaseSim signedOut;
  signedOut.sim({"logout"});
  const auto r = harness::runCorvane({"link", kTeam}, signedOut, &tesla, {}, kOpaque + "\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("corvane link: keybase is not signed in", 0), 0u) << r.err;
}

}  // namespace
