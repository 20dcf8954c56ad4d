// Fleet mode through the real binary against the simulator's proxy mode, over HTTPS verified
// against the CA file the simulator wrote: the signing proxy's requests for every command that
// reaches the car, renewals at Fleet's token host with single-use refresh tokens, a certificate
// not under the CA file, and a region redirect to a host that is not Tesla's.
#include "tesla/auth_token.h"
#include "tesla_fixture.h"

namespace {

using namespace e2e;

// Vehicles are addressed by VIN here, so the constant is the start of the car's command and data
// paths.
const std::string kRocket = "/api/1/vehicles/5YJSA1CN5CFP01657";
const std::string kComet = "/api/1/vehicles/5YJ3E1EA7KF317402";
// The source folder is a macro set by the build; the std::string around it makes the + an
// operation on strings, not on pointers.
const std::string kScenarioFile =
    std::string(CORVANE_SOURCE_DIR) + "/tests/e2e/fleet_scenario.json";
// The simulator serves HTTPS and writes its CA in its own folder.
const std::vector<std::string> kHttps = {"--tls-ca-out", "ca.pem"};

// The proxy's scenario; tokens the token host mints live `tokenLifetime` seconds when given (less
// than the bot's renewal margin makes every command renew).
harness::ScenarioText fleetScenario(std::optional<int> tokenLifetime = std::nullopt) {
  // The file is parsed and written out again so that one value can be changed for a test without a
  // second scenario file.
  Json s = Json::parse(harness::readFile(kScenarioFile));
  // Without an argument the scenario's own setting stands.
  if (tokenLifetime) s["token_lifetime"] = *tokenLifetime;
  return {s.dump()};
}

// The settings that put the bot into Fleet mode. {sim} and {ca} are placeholders filled in with
// the simulator's address and CA file, which are not known until it runs. The CA file is a
// parameter so that a test can name another one.
std::map<std::string, std::string> fleetSettings(const std::string& caFile) {
  return {{"CORVANE_TESLA_API_MODE", "fleet"},
          {"CORVANE_TESLA_CLIENT_ID", "family-app"},
          {"CORVANE_TESLA_TOKEN_URL", "{sim}/oauth2/v3/token"},
          {"CORVANE_TESLA_CA_FILE", caFile}};
}

// Runs the bot and an HTTPS simulator that agree on the CA file. Tests link a team, post a
// command, and compare the reply with the requests the simulator recorded.
class Fleet : public TeslaBot {
 protected:
  // Takes the scenario as a parameter because the simulator starts in the base constructor; a
  // subclass that needs other values has to pass them in here.
  explicit Fleet(const harness::ScenarioText& scenario = fleetScenario())
      : TeslaBot(scenario, fleetSettings("{ca}"), kHttps) {}

  // Every request the bot made of the simulated Tesla, as "METHOD path[?query] body".
  std::vector<std::string> sent() {
    // Reads the whole record and does not clear it. A test that wants the requests of one command
    // resets the simulator's record first.
    std::vector<std::string> out;
    for (const Json& r : tesla.requests()) {
      std::string line = r.value("method", "") + " " + r.value("path", "");
      // An empty or absent query or body adds nothing, so a plain GET is just "GET
      // /api/1/vehicles", while a command without arguments still shows its {} body.
      if (!r.value("query", "").empty()) line += "?" + r.value("query", "");
      if (!r.value("body", "").empty()) line += " " + r.value("body", "");
      out.push_back(line);
    }
    return out;
  }
};

TEST_F(Fleet, EveryCommandSendsTheProxysRequests) {
  // Over plain HTTP the rows below could pass without the CA file ever being used.
  ASSERT_TRUE(tesla.url().starts_with("https://")) << tesla.url();
  link();
  const std::string list = "GET /api/1/vehicles";
  // The rows run in order against one bot and one simulator, and later rows rely on earlier ones:
  // the climate is off until "!climate 72" turns it on, and "!start" works between !enablestart
  // and !disable but not after. Keep the order when adding a row. The replies show temperatures in
  // Fahrenheit while the requests carry Celsius: 22 * 1.8 + 32 = 71.60.
  const struct Case {
    std::string text;
    std::vector<std::string> replies;
    std::vector<std::string> requests;
  } cases[] = {
      {"!cars",
       {"Detected vehicles for account: ```VIN: 5YJSA1CN5CFP01657\nName: Rocket\n\n"
        "VIN: 5YJ3E1EA7KF317402\nName: Comet\n\n```"},
       {list}},
      {"!honk", {"I've honked your horn!"}, {list, "POST " + kRocket + "/command/honk_horn {}"}},
      {"!flash Comet",
       {"I've flashed your lights!"},
       {list, "POST " + kComet + "/command/flash_lights {}"}},
      {"!lock", {}, {list, "POST " + kRocket + "/command/door_lock {}"}},
      {"!unlock", {}, {list, "POST " + kRocket + "/command/door_unlock {}"}},
      {"!trunk front",
       {},
       {list, "POST " + kRocket + "/command/actuate_trunk {\"which_trunk\":\"front\"}"}},
      {"!boot rear",
       {},
       {list, "POST " + kRocket + "/command/actuate_trunk {\"which_trunk\":\"rear\"}"}},
      {"!battery",
       {"Status for Rocket: ```\nCurrent Charge: 78 (197.95mi)\nCharging State: Stopped\n"
        "Time to full: 95min\nConnected Cable: SAE```\nThe charge port is open. "},
       {list, "GET " + kRocket + "/vehicle_data?endpoints=charge_state"}},
      {"!startc",
       {},
       {list, "GET " + kRocket + "/vehicle_data?endpoints=charge_state",
        "POST " + kRocket + "/command/charge_start {}"}},
      {"!stopc",
       {},
       {list, "GET " + kRocket + "/vehicle_data?endpoints=charge_state",
        "POST " + kRocket + "/command/charge_stop {}"}},
      {"!temp",
       {"Your climate off but set to 71.60, current temp is 68.90 inside Rocket"},
       {list, "GET " + kRocket + "/vehicle_data?endpoints=climate_state%3Bgui_settings"}},
      {"!climate 72",
       {"Your climate on and set to 71.60, current temp is: 68.90"},
       {list, "GET " + kRocket + "/vehicle_data?endpoints=gui_settings",
        "POST " + kRocket + "/command/set_temps {\"driver_temp\":22,\"passenger_temp\":22}",
        "POST " + kRocket + "/command/auto_conditioning_start {}",
        "GET " + kRocket + "/vehicle_data?endpoints=climate_state"}},
      {"!ac off",
       {"Your climate off but set to 72"},
       {list, "GET " + kRocket + "/vehicle_data?endpoints=gui_settings",
        "POST " + kRocket + "/command/auto_conditioning_stop {}",
        "GET " + kRocket + "/vehicle_data?endpoints=climate_state"}},
      {"!enablestart accept p&#%+w0rd", {}, {}},
      // No password in the address: the bot's own gate is the stored one.
      {"!start",
       {"Your vehicle has been started!"},
       {list, "POST " + kRocket + "/command/remote_start_drive {}"}},
      {"!disable", {}, {}},
      {"!start", {"You must first !enablestart to use this command."}, {list}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Clears the record so that sent() below holds this row's requests and no others.
    tesla.post("/sim/reset-requests", Json::object());
    // Rows with no replies pass 0 and expect an empty list: the lock, trunk and charging commands
    // say nothing when they succeed.
    EXPECT_EQ(replies(c.text, c.replies.size()), c.replies);
    EXPECT_EQ(sent(), c.requests);
  }
  const Json state = tesla.get("/sim/state");
  // Rocket is the first vehicle of the first account in the scenario.
  const Json& rocket = state["accounts"][0]["vehicles"][0];
  // Numbers, not strings, as the request body above has them. This shows that the simulator took
  // the command and did not merely record it.
  EXPECT_EQ(rocket["last_set_temps"], Json({{"driver_temp", 22}, {"passenger_temp", 22}}));
  // Set by the first "!start"; the second was refused by the bot and sent no command.
  EXPECT_EQ(rocket["vehicle_state"]["remote_start"], true);
}

TEST_F(Fleet, AnExpiredTokenIsRenewedAtFleetsTokenHost) {
  // The expiry lies in the past, so the token is due for renewal before the first request to the
  // API.
  link("stale-access", "NA_stale", "2020-01-01T00:00:00Z");
  EXPECT_EQ(replies("!honk"), std::vector<std::string>{"I've honked your horn!"});
  const std::vector<Json> all = tesla.requests();
  // The renewal, the listing and the honk. Stops on another count, since the three are indexed
  // below.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].value("path", ""), "/oauth2/v3/token");
  // Form-encoded, so the audience appears with its colon and slashes escaped. The refresh token
  // sent is the one stored by link().
  EXPECT_EQ(all[0].value("body", ""),
            "grant_type=refresh_token&client_id=family-app&refresh_token=NA_stale&audience="
            "https%3A%2F%2Ffleet-api.prd.na.vn.cloud.tesla.com");
  EXPECT_EQ(all[0]["headers"].value("Content-Type", ""), "application/x-www-form-urlencoded");
  EXPECT_EQ(all[0].value("status", 0), 200);
  const std::string bearer = all[1]["headers"].value("Authorization", "");
  // "eyJ" is how a JSON object begins in base64url, so this is a token minted by the simulator and
  // not "stale-access".
  EXPECT_TRUE(bearer.starts_with("Bearer eyJ")) << bearer;
  // One renewal serves the whole command: the listing and the honk carry the same new token.
  EXPECT_EQ(all[2]["headers"].value("Authorization", ""), bearer);
}

class FleetShortTokens : public Fleet {
 protected:
  // Five seconds, so a token is due again as soon as it has been stored.
  FleetShortTokens() : Fleet(fleetScenario(5)) {}

  std::string storedRefreshToken() {
    // Read from the team's store, where the bot keeps it, not from the simulator. Both the
    // decoding and the value inside it are checked before use.
    auto token = tesla::decodeAuthToken(keybase.kvGet(kTeam, "authtok"));
    // A visible text in place of a token, so a failed check prints what was wrong and the test
    // goes on.
    return token && *token ? (*token)->RefreshToken : "<nothing stored>";
  }
};

TEST_F(FleetShortTokens, SingleUseRefreshTokensSurviveTwoRenewalsInARow) {
  // !cars sends one request, so each command renews once: the renewed access token lives 5 s,
  // inside the renewal margin, and is due again at the next command.
  link("stale-access", "NA_stale", "2020-01-01T00:00:00Z");
  const std::string cars =
      "Detected vehicles for account: ```VIN: 5YJSA1CN5CFP01657\nName: Rocket\n\n"
      "VIN: 5YJ3E1EA7KF317402\nName: Comet\n\n```";
  EXPECT_EQ(replies("!cars"), std::vector<std::string>{cars});
  // Taken between the two commands, because the second renewal replaces it.
  const std::string first = storedRefreshToken();
  EXPECT_TRUE(first.starts_with("NA_") && first != "NA_stale") << first;
  EXPECT_EQ(replies("!cars"), std::vector<std::string>{cars});
  const std::string second = storedRefreshToken();
  // Must differ from the first: the token host hands out a new refresh token with each renewal,
  // and the bot has to store it.
  EXPECT_TRUE(second.starts_with("NA_") && second != first) << second;

  const std::string renewal =
      "POST /oauth2/v3/token grant_type=refresh_token&client_id=family-app&refresh_token=";
  const std::string audience = "&audience=https%3A%2F%2Ffleet-api.prd.na.vn.cloud.tesla.com";
  // The second renewal must send the token stored by the first. A bot that kept using NA_stale
  // would show it here twice.
  EXPECT_EQ(sent(),
            (std::vector<std::string>{renewal + "NA_stale" + audience, "GET /api/1/vehicles",
                                      renewal + first + audience, "GET /api/1/vehicles"}));
  for (const Json& r : tesla.requests()) EXPECT_EQ(r.value("status", 0), 200) << r.dump();
  // The simulator's view: both spent tokens used once, the store holds the one not yet used.
  std::map<std::string, bool> used;
  const Json state = tesla.get("/sim/state");
  for (const Json& t : state["tokens"]) {
    // Keyed by refresh token and compared as a whole map, so a token minted by an extra renewal
    // would show up too.
    used[t.value("refresh_token", "")] = t.value("refresh_used", false);
  }
  // NA_owner belongs to the scenario and is not used in this test. The token in the store,
  // `second`, must still be unused or the next renewal would fail.
  EXPECT_EQ(used, (std::map<std::string, bool>{
                      {"NA_owner", false}, {"NA_stale", true}, {first, true}, {second, false}}));
}

TEST_F(Fleet, CorvaneLinkExchangesARefreshTokenAtFleetsTokenHostAndRefusesACode) {
  // The link command is a process of its own and does not share the bot's settings, so they are
  // given again, here with the simulator's real address and CA path in place of the placeholders.
  std::map<std::string, std::optional<std::string>> env = {
      {"CORVANE_TESLA_API_MODE", "fleet"},
      {"CORVANE_TESLA_CLIENT_ID", "family-app"},
      {"CORVANE_TESLA_TOKEN_URL", tesla.url() + "/oauth2/v3/token"},
      {"CORVANE_TESLA_CA_FILE", tesla.caFile()},
      {"CORVANE_TESLA_LINK_REDIRECT_URI", "https://family.example/callback"}};
  // The prompt is the same for both runs below once the state is replaced, so it is written once.
  const std::string prompt =
      "Open this address in a browser and sign in to the Tesla account for team " + kTeam +
      " with your Fleet app:\n\n" + tesla.url() +
      "/oauth2/v3/authorize?response_type=code&client_id=family-app&redirect_uri=https%3A%2F%2F"
      "family.example%2Fcallback&scope=openid%20offline_access%20vehicle_device_data%20"
      "vehicle_cmds%20vehicle_charging_cmds&state=STATE\n\nTesla then sends the browser to "
      "https://family.example/callback?code=... . The app's client secret, which the bot does not "
      "hold, turns that code into tokens: exchange it by hand as step 7 of \"Newer cars: the "
      "Fleet API and the signing proxy\" in the README shows.\nPaste the refresh_token of "
      "Tesla's reply (NA_... or EU_...) here and press Enter:\n";
  // The state is new in every run.
  const auto shown = [](std::string out) {
    // Replaces exactly 24 letters or digits. A state that is shorter or holds another character is
    // not fully replaced, and the comparison with the prompt fails.
    return std::regex_replace(out, std::regex("state=[A-Za-z0-9]{24}"), "state=STATE");
  };

  // A browser address with a code: refused before anything is sent or stored.
  const auto code = harness::runCorvane(
      {"link", kTeam}, keybase, &tesla, env,
      "https://family.example/callback?code=NA_0123&state=x&issuer=https%3A%2F%2Fauth.tesla.com"
      "%2Foauth2%2Fv3\n");
  // The prompt is still printed; the refusal comes after the pasted line is read, on stderr and
  // with status 1.
  EXPECT_EQ(code.status, 1);
  EXPECT_EQ(shown(code.out), prompt);
  EXPECT_EQ(code.err,
            "corvane link: in Fleet mode the code in that address is exchanged with the app's "
            "client secret, which the bot does not hold; exchange it by hand (step 7 of \"Newer "
            "cars: the Fleet API and the signing proxy\" in the README) and paste the "
            "refresh_token of the reply; nothing was stored\n");
  // This test never calls link(), so an empty store shows that the refused run wrote nothing.
  EXPECT_EQ(keybase.kvGet(kTeam, "authtok"), "");
  EXPECT_EQ(sent(), std::vector<std::string>{});

  // A refresh token: exchanged at Fleet's token host with the app's client id and audience.
  const auto linked = harness::runCorvane({"link", kTeam}, keybase, &tesla, env, "NA_owner\n");
  EXPECT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(linked.err, "");
  const std::string done =
      "Linked team " + kTeam + " to the Tesla account. Its access token is valid until ";
  // The expiry time differs from run to run, so the output is compared up to it here and after it
  // in the next check.
  EXPECT_EQ(shown(linked.out).substr(0, prompt.size() + done.size()), prompt + done);
  EXPECT_TRUE(linked.out.ends_with("; the bot renews it with its refresh token.\n")) << linked.out;
  // A single request: the token is exchanged, and the link command does not call the vehicle API.
  EXPECT_EQ(sent(), std::vector<std::string>{
                        "POST /oauth2/v3/token grant_type=refresh_token&client_id=family-app&"
                        "refresh_token=NA_owner&audience=https%3A%2F%2Ffleet-api.prd.na.vn.cloud."
                        "tesla.com"});
  auto token = tesla::decodeAuthToken(keybase.kvGet(kTeam, "authtok"));
  ASSERT_TRUE(token && *token);
  EXPECT_TRUE((*token)->AccessToken.starts_with("eyJ"));
  // The pasted token is spent by the exchange, so what is stored must be its successor.
  EXPECT_TRUE((*token)->RefreshToken.starts_with("NA_") && (*token)->RefreshToken != "NA_owner");
  EXPECT_EQ((*token)->Issuer, "");
  // The bot commands the car with what was stored.
  tesla.post("/sim/reset-requests", Json::object());
  // The running bot picks up what another process stored, with no restart.
  EXPECT_EQ(replies("!honk"), std::vector<std::string>{"I've honked your horn!"});
  // The record was reset after the exchange, so the absence of a token request shows that the new
  // access token was used as it is.
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/1/vehicles",
                                              "POST " + kRocket + "/command/honk_horn {}"}));
}

// The app registered in another region than the account's: a 412 on the list is told as that,
// with the region's base, and the owner API's /api/1/products is not tried.
class FleetUnregistered : public Fleet {
 protected:
  FleetUnregistered() : Fleet(unregisteredScenario()) {}

  // Static, because it is called to build the argument of the base constructor, before there is an
  // object to call it on.
  static harness::ScenarioText unregisteredScenario() {
    Json s = Json::parse(harness::readFile(kScenarioFile));
    // Leaves out the region of the account, whose base in the expected log line is the "na" host.
    s["fleet_proxy"]["registered_regions"] = {"eu"};
    return {s.dump()};
  }
};

TEST_F(FleetUnregistered, A412OnTheListSaysTheAppIsNotRegisteredInTheRegion) {
  link();
  const std::vector<std::string> got = replies("!honk");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(withoutTracker(got[0]),
            "There was an error listing vehicles. Contact @dovrek42 for more information");
  // The chat gets the general text; loggedError() finds the cause in the log by the tracker in the
  // reply.
  EXPECT_EQ(loggedError(got[0]),
            "412 Precondition Failed: the Fleet app is not registered in the account's region "
            "(https://fleet-api.prd.na.vn.cloud.tesla.com); register its domain there, as step 3 "
            "of the README's Fleet set-up shows");
  // The refused listing ends the command: it is not repeated and no honk follows.
  EXPECT_EQ(sent(), std::vector<std::string>{"GET /api/1/vehicles"});
}

// A second simulator with a CA of its own; the bot is given that CA file, not the one of the
// simulator its API address names.
struct Stranger {
  harness::TeslaSim stranger{kScenarioFile, kHttps};
};

// The order of the bases matters. Stranger comes first, so its simulator is running and its CA
// file written when TeslaBot's constructor is given the path. The other way round, the path would
// be read from a member not yet constructed.
class FleetOtherCa : public Stranger, public TeslaBot {
 protected:
  // Both simulators serve HTTPS, but the one the bot talks to signs with its own CA, which the
  // given file does not contain.
  FleetOtherCa() : TeslaBot(fleetScenario(), fleetSettings(stranger.caFile()), kHttps) {}
};

TEST_F(FleetOtherCa, ACertificateNotUnderTheCaFileIsRefused) {
  link();
  const std::vector<std::string> got = replies("!honk");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(withoutTracker(got[0]),
            "There was an error listing vehicles. Contact @dovrek42 for more information");
  // The log names the full address and the TLS library's reason, so a wrong CA file can be told
  // from an unreachable host.
  EXPECT_EQ(loggedError(got[0]), "GET " + tesla.url() +
                                     "/api/1/vehicles: SSL certificate problem: self-signed "
                                     "certificate");
  // The handshake fails before any HTTP is sent, so the simulator has no request on record, and
  // the bearer token has not left the bot.
  EXPECT_TRUE(tesla.requests().empty());
  EXPECT_TRUE(stranger.requests().empty());
}

TEST_F(Fleet, ARedirectToAHostThatIsNotTeslasIsRefused) {
  link();
  // Makes the simulator answer the listing with 421 and a body that names another base URL, the
  // form in which the bot learns of another region.
  tesla.post(
      "/sim/fault",
      {{"method", "GET"},
       {"path", "/api/1/vehicles"},
       {"status", 421},
       {"body",
        R"({"response":null,"error":"user out of region, use base URL: https://fleet-api.evil.example, see https://developer.tesla.com","error_description":""})"}});
  const std::vector<std::string> got = replies("!honk");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(withoutTracker(got[0]),
            "There was an error listing vehicles. Contact @dovrek42 for more information");
  // The host named in the body is reported in the log but not contacted.
  EXPECT_EQ(loggedError(got[0]),
            "Tesla answered 421 naming a host outside Tesla's Fleet API (fleet-api.evil.example); "
            "the request was not sent there");
  // One request and no second try: the bot neither follows the redirect nor repeats the listing at
  // the first host.
  EXPECT_EQ(sent(), std::vector<std::string>{"GET /api/1/vehicles"});
}

}  // namespace
