// The proxy mode: Fleet through Tesla's signing proxy, and Fleet's token host.
#include <gtest/gtest.h>

#include "tests/sim/tesla/test_support.h"

namespace simtest {
namespace {

// The tests in TeslaSimProxy lean on these exact values: one Fleet app with a secret and a North
// American audience, Alice with a refresh token that has not been used, and Elke in region eu with
// an access token only. Alice's vehicle id is above 2^53 and no double holds it exactly, so it has
// to stay an integer wherever it is read or copied.
const std::string kProxyScenario = R"json({
  "fleet_proxy": {"client_id": "family-app", "client_secret": "family-secret",
                  "audience": "https://fleet-api.prd.na.vn.cloud.tesla.com"},
  "redirect_uris": ["https://family.example/callback"],
  "accounts": [
    {"email": "alice@example.com", "password": "pw",
     "vehicles": [{"id": 1514029006966957156, "vin": "5YJSA1CN5CFP01657", "display_name": "Rocket"}]},
    {"email": "elke@example.com", "password": "pw", "region": "eu",
     "vehicles": [{"id": 7, "vin": "LRW3E7EK4NC000007", "display_name": "Blitz"}]}
  ],
  "tokens": [
    {"account": "alice@example.com", "access_token": "live-token", "refresh_token": "NA_first"},
    {"account": "elke@example.com", "access_token": "eu-token"}
  ]
})json";

// This is the whole path up to and including the VIN, so a test appends "/command/..." or
// "/vehicle_data" straight to it.
const std::string kVin = "/api/1/vehicles/5YJSA1CN5CFP01657";
// Must stay equal to the audience in kProxyScenario: the token host answers 400 to a refresh that
// names another one.
const std::string kAudience = "https://fleet-api.prd.na.vn.cloud.tesla.com";
const std::string kAppRedirect = "https://family.example/callback";

// GoogleTest builds a new fixture for each test, so a refresh token spent in one test is fresh
// again in the next. The client is made from the simulator, so sim has to be declared first;
// members are also destroyed in reverse, the client before the simulator.
class TeslaSimProxy : public ::testing::Test {
 protected:
  harness::TeslaSim sim{harness::ScenarioText{kProxyScenario}};
  std::unique_ptr<httplib::Client> client = clientFor(sim);

  httplib::Result refresh(const std::string& clientId, const std::string& audience,
                          const std::string& token) {
    // No client_secret is sent: a refresh names only the app and the audience, and the token
    // itself is the proof. The three arguments are the parts the tests vary one at a time.
    return client->Post("/oauth2/v3/token",
                        formBody({{"grant_type", "refresh_token"},
                                  {"client_id", clientId},
                                  {"audience", audience},
                                  {"refresh_token", token}}),
                        "application/x-www-form-urlencoded");
  }

  // The app's sign-in as a browser goes through it: the page, then the credentials; the address
  // the browser is sent to.
  std::string appSignIn(const std::string& query, const std::string& email,
                        const std::string& password) {
    auto page = client->Get("/oauth2/v3/authorize?" + query);
    if (!page || page->status != 200) {
      // The function returns a string, so the ASSERT macros, which return void, cannot be used
      // here. ADD_FAILURE records the failure and the empty address then fails the caller's own
      // checks on it.
      ADD_FAILURE() << "no sign-in page: " << (page ? page->body : "no reply");
      return {};
    }
    // The page's hidden fields go back with the credentials. They belong to this page and its
    // cookie, so they are read anew for each sign-in.
    auto fields = hiddenInputs(page->body);
    fields["identity"] = email;
    fields["credential"] = password;
    // Only the name and value of the cookie go back, without its attributes: "sid=abc; Path=/"
    // becomes "sid=abc". With no semicolon, find gives npos and substr keeps the whole text.
    const std::string cookie = page->get_header_value("Set-Cookie");
    auto sent = client->Post("/oauth2/v3/authorize?" + query,
                             httplib::Headers{{"Cookie", cookie.substr(0, cookie.find(';'))}},
                             formBody(fields), "application/x-www-form-urlencoded");
    if (!sent || sent->status != 302) {
      ADD_FAILURE() << "no redirect: " << (sent ? sent->body : "no reply");
      return {};
    }
    return sent->get_header_value("Location");
  }

  httplib::Result exchangeCode(const std::string& code, const std::string& secret,
                               const std::string& redirect = kAppRedirect) {
    // The exchange carries a client_secret and no code_verifier, since the app's sign-in started
    // without a PKCE challenge. The client and the audience are fixed, which leaves the secret and
    // the redirect address as the things a test can get wrong.
    return client->Post("/oauth2/v3/token",
                        formBody({{"grant_type", "authorization_code"},
                                  {"client_id", "family-app"},
                                  {"client_secret", secret},
                                  {"code", code},
                                  {"audience", kAudience},
                                  {"redirect_uri", redirect}}),
                        "application/x-www-form-urlencoded");
  }
};

TEST_F(TeslaSimProxy, AnswersAsTheProxyAndFleetDo) {
  // All rows run in order against one simulator, so a command that succeeds leaves its mark for
  // what follows: the "numbers" row sets 21 and 20, and the read after the loop expects them. A
  // new row that sets temperatures after it would change that result.
  const struct Case {
    const char* name;
    std::string method, path, token, body;
    int status;
    std::string reply;
  } cases[] = {
      {"numeric id on a command", "POST", "/api/1/vehicles/1514029006966957156/command/honk_horn",
       "live-token", "{}", 404,
       R"j({"response":null,"error":"expected 17-character VIN in path (do not user Fleet API ID)","error_description":""})j"},
      {"not a POST", "GET", kVin + "/command/honk_horn", "live-token", "", 405,
       R"j({"response":null,"error":"Method Not Allowed","error_description":""})j"},
      {"a name the proxy does not sign", "POST", kVin + "/command/trunk_open", "live-token",
       R"j({"which_trunk":"front"})j", 400,
       R"j({"response":null,"error":"invalid_command","error_description":""})j"},
      {"a form body", "POST", kVin + "/command/actuate_trunk", "live-token", "which_trunk=front",
       400, "error occurred while parsing request parameters"},
      {"an empty body", "POST", kVin + "/command/honk_horn", "live-token", "", 400,
       "error occurred while parsing request parameters"},
      {"a temperature as text", "POST", kVin + "/command/set_temps", "live-token",
       R"j({"driver_temp":"21","passenger_temp":21})j", 400,
       R"j({"response":{"result":false,"reason":"invalid driver_temp param"},"error":"","error_description":""})j"},
      {"numbers", "POST", kVin + "/command/set_temps", "live-token",
       R"j({"driver_temp":21,"passenger_temp":20})j", 200,
       R"j({"response":{"result":true,"reason":""}})j"},
      {"remote start ignores the password", "POST",
       kVin + "/command/remote_start_drive?password=wrong", "live-token", "{}", 200,
       R"j({"response":{"result":true,"reason":""}})j"},
      {"no token", "POST", kVin + "/command/honk_horn", "", "{}", 403,
       R"j({"response":null,"error":"client did not provide an OAuth token","error_description":""})j"},
      {"no data_request on Fleet", "GET", kVin + "/data_request/charge_state", "live-token", "",
       404, R"j({"response":null,"error":"not_found","error_description":""})j"},
      {"an account of another region", "GET", "/api/1/vehicles", "eu-token", "", 421,
       R"j({"response":null,"error":"user out of region, use base URL: https://fleet-api.prd.eu.vn.cloud.tesla.com, see https://developer.tesla.com/docs/fleet-api/getting-started/base-urls","error_description":""})j"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Headers headers;
    // An empty token means no Authorization header at all, not a "Bearer " with nothing behind it;
    // the "no token" row needs that to get its 403.
    if (!c.token.empty()) headers.emplace("Authorization", "Bearer " + c.token);
    auto r = c.method == "GET" ? client->Get(c.path, headers)
                               : client->Post(c.path, headers, c.body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    // Bodies are compared as text, so key order and spacing count. That also lets the table hold
    // the two parse errors, which are plain text and not JSON.
    EXPECT_EQ(r->body, c.reply);
  }
  // Reads are forwarded, by VIN as by id.
  auto data = apiGet(*client, kVin + "/vehicle_data?endpoints=climate_state", "live-token");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->status, 200);
  // The driver's and the passenger's values differ, 21 and 20, so a simulator that swapped them or
  // stored one for both would fail here.
  EXPECT_EQ(parseJson(data->body)["response"]["climate_state"]["driver_temp_setting"], 21);
  EXPECT_EQ(parseJson(data->body)["response"]["climate_state"]["passenger_temp_setting"], 20);
}

TEST_F(TeslaSimProxy, FleetTokenHostChecksTheAppAndUsesRefreshTokensOnce) {
  const std::string audience = kAudience;
  // Both refusals come before the first good renewal and use the same NA_first. That the token
  // still renews afterwards shows that a wrong client or audience does not spend it.
  auto wrongClient = refresh("ownerapi", audience, "NA_first");
  EXPECT_EQ(wrongClient->status, 401);
  EXPECT_EQ(parseJson(wrongClient->body)["error"], "invalid_client");
  auto wrongAudience =
      refresh("family-app", "https://fleet-api.prd.eu.vn.cloud.tesla.com", "NA_first");
  EXPECT_EQ(wrongAudience->status, 400);

  auto first = refresh("family-app", audience, "NA_first");
  ASSERT_EQ(first->status, 200) << first->body;
  const Json renewed = parseJson(first->body);
  // value() with a default turns a missing key into an empty string, so the check below fails with
  // a message instead of an exception.
  const std::string next = renewed.value("refresh_token", "");
  EXPECT_TRUE(next.starts_with("NA_")) << next;
  EXPECT_EQ(apiGet(*client, "/api/1/vehicles", renewed.value("access_token", ""))->status, 200);

  // NA_first is spent now. Its refusal must not harm the token that replaced it, so next is
  // renewed only after this attempt; next is then refused in turn on its second use.
  auto again = refresh("family-app", audience, "NA_first");
  EXPECT_EQ(again->status, 401);
  EXPECT_EQ(parseJson(again->body)["error"], "login_required");
  EXPECT_EQ(refresh("family-app", audience, next)->status, 200);
  EXPECT_EQ(refresh("family-app", audience, next)->status, 401);
}

TEST_F(TeslaSimProxy, TheAppsSignInGivesACodeThatOnlyItsSecretExchanges) {
  // The app's authorize address, as Tesla documents it for third-party apps: no PKCE.
  const std::string query =
      "response_type=code&client_id=family-app&redirect_uri=https%3A%2F%2Ffamily.example%2Fcallback"
      "&scope=openid%20offline_access%20vehicle_cmds&state=st-42";
  const std::string location = appSignIn(query, "alice@example.com", "pw");
  ASSERT_TRUE(location.starts_with(kAppRedirect + "?code=NA_")) << location;
  // The address is taken apart after its start was checked. The state has to come back as sent,
  // for the app matches the reply to its request by it.
  auto q = queryOf(location);
  EXPECT_EQ(q["state"], "st-42");
  const std::string code = q["code"];

  // The order matters: the wrong secret is tried first because it leaves the code usable, while
  // the wrong redirect after it does not.
  auto wrongSecret = exchangeCode(code, "guessed");
  EXPECT_EQ(wrongSecret->status, 401);
  EXPECT_EQ(parseJson(wrongSecret->body)["error"], "invalid_client");
  auto wrongRedirect = exchangeCode(code, "family-secret", "https://elsewhere.example/cb");
  EXPECT_EQ(wrongRedirect->status, 400);
  EXPECT_EQ(parseJson(wrongRedirect->body)["error"], "invalid_grant");

  // A refused secret leaves the code; a wrong redirect used it up, so sign in again.
  const std::string again = queryOf(appSignIn(query, "alice@example.com", "pw"))["code"];
  auto t = exchangeCode(again, "family-secret");
  ASSERT_EQ(t->status, 200) << t->body;
  const Json token = parseJson(t->body);
  // The exchange sent no state, so this value was kept with the code since the authorize request.
  EXPECT_EQ(token["state"], "st-42");
  const std::string refreshToken = token.value("refresh_token", "");
  EXPECT_TRUE(refreshToken.starts_with("NA_")) << refreshToken;
  EXPECT_EQ(apiGet(*client, "/api/1/vehicles", token.value("access_token", ""))->status, 200);
  EXPECT_EQ(exchangeCode(again, "family-secret")->status, 400);  // a code works once
  // The refresh token it gave is Fleet's: it renews once.
  EXPECT_EQ(refresh("family-app", kAudience, refreshToken)->status, 200);
  EXPECT_EQ(refresh("family-app", kAudience, refreshToken)->status, 401);

  // The owner API's client still signs in only with PKCE.
  std::string ownerQuery = query;
  // The 10 is the length of "family-app", whose first occurrence is the client_id; the redirect
  // address holds "family.example" and does not match. Nothing else in the query changes, so the
  // same parameters that gave the app its page give the other client a 400.
  ownerQuery.replace(ownerQuery.find("family-app"), 10, "ownerapi");
  EXPECT_EQ(client->Get("/oauth2/v3/authorize?" + ownerQuery)->status, 400);
}

}  // namespace
}  // namespace simtest
