// The client end to end against the Tesla simulator: sign-in, renewal, owner API.
#include <gtest/gtest.h>

#include <functional>

#include "harness.h"
#include "tesla/client.h"
#include "tesla/connections.h"
#include "tesla/curl_transport.h"
#include "tesla/sign_in.h"
#include "tesla/url.h"

namespace tesla {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// These ids must equal the ones written out in the scenario text. The second is 2^64 - 59, beyond
// a signed 64-bit integer as well, so it survives only if it is read as unsigned and never passes
// through a double.
constexpr std::uint64_t kFirstId = 1514029006966957156u;
constexpr std::uint64_t kSecondId = 18446744073709551557u;  // far above 2^53

// Passwords with characters that forms and queries treat specially.
constexpr const char* kPassword = "p&ss w%rd+#1=";

// The raw string repeats the password and the ids from the constants above, so a change has to be
// made in both places. Each account serves one path: plain sign-in, second factor, another region,
// and a renewal that is refused. Tokens with a negative expires_in are already expired, while
// "forever" has no expiry and no refresh token.
const char* kScenario = R"({
  "accounts": [
    {"email": "owner@example.com", "password": "p&ss w%rd+#1=",
     "vehicles": [
       {"id": 1514029006966957156, "vin": "5YJSA1CN5CFP01657", "display_name": "Red Rocket",
        "charge_state": {"charging_state": "Stopped", "battery_level": 78}},
       {"id": 18446744073709551557, "vin": "5YJ3E1EA7KF317402", "display_name": "Blue Comet",
        "state": "asleep"}]},
    {"email": "mfa@example.com", "password": "mfa-pass",
     "mfa": {"factor_id": "abc123", "factor_name": "Device #1", "passcode": "012345",
             "require_csrf": true},
     "vehicles": []},
    {"email": "east@example.com", "password": "east-pass", "region": "cn",
     "vehicles": [{"id": 7, "vin": "LRW3E7EK1NC000007", "display_name": "Far"}]},
    {"email": "changed@example.com", "password": "x", "login_required": true, "vehicles": []}
  ],
  "tokens": [
    {"account": "owner@example.com", "access_token": "expired-access",
     "refresh_token": "good-refresh", "expires_in": -60},
    {"account": "owner@example.com", "access_token": "forever"},
    {"account": "changed@example.com", "access_token": "old-access",
     "refresh_token": "old-refresh", "expires_in": -60}
  ]
})";

// A control request to the simulator through the client's own transport; the parsed JSON reply
// (null when it failed).
json simControl(const harness::TeslaSim& sim, const std::string& method, const std::string& path,
                const json& body = nullptr) {
  auto transport = makeCurlTransport({});
  if (!transport) return nullptr;
  HttpRequest request;
  request.method = method;
  request.url = sim.url() + path;
  request.headers = {{"Content-Type", "application/json"}};
  // A null body sends none at all, which the GET requests use.
  if (!body.is_null()) request.body = body.dump();
  auto reply = (*transport)->send(request);
  if (!reply || reply->status != 200) return nullptr;
  // Parsing runs with exceptions off: malformed text yields a discarded value, not an exception,
  // and simRequests then returns an empty list because that value is not an array.
  return json::parse(reply->body, nullptr, false);
}

// Recorded requests whose path is `path` (all when empty).
std::vector<json> simRequests(const harness::TeslaSim& sim, const std::string& path = "") {
  // Entries keep the order in which the simulator lists them, and the tests index into that order.
  // A failed control request also gives an empty list.
  std::vector<json> out;
  const auto all = simControl(sim, "GET", "/sim/requests");
  if (!all.is_array()) return out;
  for (const auto& r : all) {
    if (path.empty() || r.value("path", "") == path) out.push_back(r);
  }
  return out;
}

// gtest builds a new fixture for each test, so every test has its own simulator with fresh tokens,
// faults and recorded requests. Counts of requests therefore start from zero.
class SimTest : public testing::Test {
 protected:
  void SetUp() override {
#ifndef TESLA_SIM
    // Skipping in SetUp keeps the test body from running, so sim_ is never used while it is still
    // null.
    GTEST_SKIP() << "tesla-sim is not built";
#else
    // Throws, and so fails the test, when the simulator does not start.
    sim_ = std::make_unique<harness::TeslaSim>(harness::ScenarioText{kScenario});
#endif
  }

  // Sign-in and owner API share one simulator. Its address is known once SetUp has started it,
  // which is why this is a function and not a constant.
  Endpoints endpoints() const {
    return {.authBase = sim_->url(), .apiBase = sim_->url()};
  }

  // Builds a client straight from a token, without a sign-in. The issuer is left empty, so a
  // renewal goes to the configured region.
  TeslaClient stored(const std::string& access, const std::string& refresh, base::WallTime expiry,
                     Settings settings = {}) {
    AuthToken token{
        .AccessToken = access, .TokenType = "Bearer", .RefreshToken = refresh, .Expiry = expiry};
    auto c = TeslaClient::fromToken(token, endpoints(), std::move(settings));
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }
  // With an empty refresh token there is nothing to renew with, so the calls made with this client
  // depend on the default expiry being read as none.
  TeslaClient forever() {
    return stored("forever", "", base::WallTime{});
  }

  std::unique_ptr<harness::TeslaSim> sim_;
};

// Returns an empty device and passcode as a success, not an error. Sign-in therefore carries on to
// the verify step and is refused there; an account without a second factor does not call it.
MfaCallback noDevice() {
  return [](const std::vector<MfaDevice>&) -> base::Result<std::pair<MfaDevice, std::string>> {
    return std::pair{MfaDevice{}, std::string()};
  };
}

TEST_F(SimTest, SignsInAndListsTheVehicles) {
  bool asked = false;
  auto client =
      signIn(endpoints(), "owner@example.com", kPassword,
             [&](const std::vector<MfaDevice>&) -> base::Result<std::pair<MfaDevice, std::string>> {
               // The flag shows whether the callback ran at all, which the error alone might not
               // if sign-in failed for another reason first.
               asked = true;
               return base::fail("not expected");
             });
  ASSERT_TRUE(client.has_value()) << client.error().message;
  EXPECT_FALSE(asked);

  auto token = client->token();
  ASSERT_TRUE(token.has_value());
  EXPECT_TRUE(token->AccessToken.starts_with("eyJ"));
  EXPECT_FALSE(token->RefreshToken.empty());
  EXPECT_EQ(token->TokenType, "Bearer");
  // A window instead of an exact time, as the clock moves on between the reply and this reading.
  const auto now = base::WallTime::now();
  EXPECT_GT(token->Expiry, now.plus(7h));
  EXPECT_LT(token->Expiry, now.plus(9h));

  auto list = client->vehicles();
  ASSERT_TRUE(list.has_value()) << list.error().message;
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, kFirstId);
  EXPECT_EQ((*list)[0].display_name, "Red Rocket");
  EXPECT_EQ((*list)[1].id, kSecondId);
  EXPECT_EQ((*list)[1].vin, "5YJ3E1EA7KF317402");

  // The flow as sent: S256 challenge, the password form-encoded, the verifier at the exchange,
  // and no renewal of the fresh token.
  const auto authorize = simRequests(*sim_, "/oauth2/v3/authorize");
  // One GET fetches the login page and one POST submits the credentials, in this order.
  ASSERT_EQ(authorize.size(), 2u);
  EXPECT_EQ(authorize[0]["params"]["code_challenge_method"], "S256");
  EXPECT_EQ(authorize[0]["params"]["login_hint"], "owner@example.com");
  EXPECT_EQ(authorize[1]["method"], "POST");
  const std::string form = authorize[1]["body"].get<std::string>();
  // The password holds characters with a meaning in forms. Sent as it is, its "&" would end the
  // field after "p", so the escaped form has to appear in the raw body.
  EXPECT_NE(form.find("&credential=" + escapeQueryValue(kPassword)), std::string::npos) << form;
  // A single request to the token endpoint, although the vehicles were listed in between, shows
  // that the fresh token was used as it came.
  const auto exchanges = simRequests(*sim_, "/oauth2/v3/token");
  ASSERT_EQ(exchanges.size(), 1u);
  const auto grant = json::parse(exchanges[0]["body"].get<std::string>());
  EXPECT_EQ(grant["grant_type"], "authorization_code");
  EXPECT_EQ(grant["redirect_uri"], "https://auth.tesla.com/void/callback");
  // The length lies within the 43 to 128 characters that PKCE allows for a verifier.
  EXPECT_EQ(grant["code_verifier"].get<std::string>().size(), 86u);
  for (const auto& r : simRequests(*sim_)) {
    EXPECT_EQ(r["headers"].value("User-Agent", ""), "Corvane/" + std::string(kVersion));
  }
}

TEST_F(SimTest, WrongPasswordIsAClearFailure) {
  auto client = signIn(endpoints(), "owner@example.com", "wrong-secret-pw", noDevice());
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().message,
            "Tesla sign-in failed: wrong username or password; Tesla said: \"We could not sign "
            "you in. Check your email address and password.\"");
  // No exchange was tried, so the failure was recognised from the login page's reply.
  EXPECT_TRUE(simRequests(*sim_, "/oauth2/v3/token").empty());
}

TEST_F(SimTest, SecondFactor) {
  // The empty device and passcode fail at the verify step.
  std::vector<MfaDevice> offered;
  // Wraps noDevice to keep the offered devices for the checks below while giving the same empty
  // answer.
  auto refused = signIn(endpoints(), "mfa@example.com", "mfa-pass",
                        [&](const std::vector<MfaDevice>& devices) {
                          offered = devices;
                          return noDevice()(devices);
                        });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Tesla sign-in failed: the passcode was not accepted");
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0].id, "abc123");
  EXPECT_EQ(offered[0].name, "Device #1");
  EXPECT_EQ(offered[0].factorType, "token:software");
  // The count is taken before the second sign-in, which adds its own verify request to the same
  // record. One request means that a refused passcode is not tried again.
  EXPECT_EQ(simRequests(*sim_, "/oauth2/v3/authorize/mfa/verify").size(), 1u);

  // The right one, with its leading zero, completes the sign-in.
  auto accepted = signIn(
      endpoints(), "mfa@example.com", "mfa-pass",
      [](const std::vector<MfaDevice>& devices) -> base::Result<std::pair<MfaDevice, std::string>> {
        // The passcode stays a string all the way; as a number, "012345" would lose its zero and
        // be refused.
        return std::pair{devices.at(0), std::string("012345")};
      });
  ASSERT_TRUE(accepted.has_value()) << accepted.error().message;
  // This account has no vehicles, so the check is that the call succeeds and not what it lists.
  EXPECT_TRUE(accepted->vehicles().has_value());

  // Without a callback there is nobody to ask.
  auto nobody = signIn(endpoints(), "mfa@example.com", "mfa-pass", nullptr);
  ASSERT_FALSE(nobody.has_value());
  EXPECT_EQ(nobody.error().message, "Tesla sign-in failed: the account requires a second factor");
}

// The redirect moves the whole sign-in under /cn: the login page and the posted credentials make
// two requests there, and the code is exchanged there too. The owner API is still reached at the
// configured base.
TEST_F(SimTest, FollowsTheRegionRedirectForEveryStep) {
  auto client = signIn(endpoints(), "east@example.com", "east-pass", noDevice());
  ASSERT_TRUE(client.has_value()) << client.error().message;
  EXPECT_EQ(simRequests(*sim_, "/cn/oauth2/v3/authorize").size(), 2u);
  EXPECT_EQ(simRequests(*sim_, "/cn/oauth2/v3/token").size(), 1u);
  auto list = client->vehicles();
  ASSERT_TRUE(list.has_value()) << list.error().message;
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].display_name, "Far");
}

// The login page's redirects lead the credentials wherever they point: only Tesla's sign-in hosts
// are followed, and the refusal names the host.
TEST_F(SimTest, FollowsNoRedirectOffTeslasSignInHosts) {
  const struct {
    std::string location;
    std::string host;
  } cases[] = {
      {"https://evil.example/oauth2/v3/authorize?state=x", "evil.example"},
      {"http://127.0.0.2:9/oauth2/v3/authorize", "127.0.0.2"},
      {"https://auth.tesla.com.evil.example/oauth2/v3/authorize", "auth.tesla.com.evil.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    // Applies to the next GET of the login page and is then used up, so each row installs its own.
    // The last row's host begins with Tesla's real one, so a comparison by prefix would let it
    // through.
    const json fault = {{"method", "GET"},
                        {"path", "/oauth2/v3/authorize"},
                        {"status", 302},
                        {"content_type", "text/plain; charset=utf-8"},
                        {"headers", {{"Location", c.location}}},
                        {"times", 1}};
    ASSERT_FALSE(simControl(*sim_, "POST", "/sim/fault", fault).is_null());
    auto client = signIn(endpoints(), "owner@example.com", kPassword, noDevice());
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().message,
              "Tesla sign-in failed: the login page redirects to a host outside Tesla's sign-in: " +
                  c.host);
  }
  // The credentials were never posted anywhere.
  for (const json& r : simRequests(*sim_, "/oauth2/v3/authorize")) EXPECT_EQ(r["method"], "GET");
}

// A token from another region's sign-in keeps that issuer, in its stored form too, and renews
// there; a stored issuer off Tesla's sign-in hosts builds no client.
TEST_F(SimTest, RenewsAtTheIssuerTheTokenCameFrom) {
  // The account's region is cn, so the sign-in is redirected and the token comes from another
  // issuer than the configured one.
  auto signedIn = signIn(endpoints(), "east@example.com", "east-pass", noDevice());
  ASSERT_TRUE(signedIn.has_value()) << signedIn.error().message;
  auto token = signedIn->token();
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->Issuer, sim_->url() + "/cn/oauth2/v3");
  // The result has two layers: the outer one tells whether decoding worked, the inner one whether
  // there is a token at all. Both are checked before the issuer is read.
  auto stored = decodeAuthToken(encodeAuthToken(*token));
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((*stored)->Issuer, token->Issuer);

  (*stored)->Expiry = base::WallTime::now().plus(-1min);
  auto later = TeslaClient::fromToken(**stored, endpoints());
  ASSERT_TRUE(later.has_value()) << later.error().message;
  // The sign-in has already made one exchange at this endpoint, so the renewal shows as one more
  // than this count. The token expired a minute ago, which makes the listing below renew it first.
  const std::size_t before = simRequests(*sim_, "/cn/oauth2/v3/token").size();
  auto list = later->vehicles();
  ASSERT_TRUE(list.has_value()) << list.error().message;
  EXPECT_EQ(simRequests(*sim_, "/cn/oauth2/v3/token").size(), before + 1);
  // Must come before the owner's sign-in further down, which uses the default endpoint and would
  // end this emptiness.
  EXPECT_TRUE(simRequests(*sim_, "/oauth2/v3/token").empty());
  auto renewed = later->token();
  ASSERT_TRUE(renewed.has_value());
  EXPECT_EQ(renewed->Issuer, token->Issuer) << "kept across the renewal";

  // The configured region's own token carries none: its stored form is the earlier one.
  auto home = signIn(endpoints(), "owner@example.com", kPassword, noDevice());
  ASSERT_TRUE(home.has_value()) << home.error().message;
  EXPECT_EQ(home->token()->Issuer, "");

  for (const auto& [issuer, error] : std::vector<std::pair<std::string, std::string>>{
           {"https://evil.example/oauth2/v3",
            "the stored token names an issuer outside Tesla's sign-in: evil.example"},
           {"http://127.0.0.2:9/oauth2/v3",
            "the stored token names an issuer outside Tesla's sign-in: 127.0.0.2"},
           {"https://auth.tesla.cn/oauth2/v3", ""}}) {
    SCOPED_TRACE(issuer);
    // A fresh copy per row, so that only the issuer differs. Building a client sends nothing, so
    // the real host in the last row is accepted without being contacted.
    AuthToken doctored = **stored;
    doctored.Issuer = issuer;
    auto built = TeslaClient::fromToken(doctored, endpoints());
    if (error.empty()) {
      EXPECT_TRUE(built.has_value());
    } else {
      ASSERT_FALSE(built.has_value());
      EXPECT_EQ(built.error().message, error);
    }
  }
}

TEST_F(SimTest, RefusesARedirectWithAnotherState) {
  // The forged callback carries the right issuer and a code, leaving the state as the one thing
  // wrong with it. The issuer is itself a URL and has to be escaped to fit into the query.
  const json fault = {
      {"method", "POST"},
      {"path", "/oauth2/v3/authorize"},
      {"status", 302},
      {"content_type", "text/plain; charset=utf-8"},
      {"headers",
       {{"Location", "https://auth.tesla.com/void/callback?code=0123abcd&state=forged&issuer=" +
                         escapeQueryValue(sim_->url() + "/oauth2/v3")}}},
      {"times", 1}};
  ASSERT_FALSE(simControl(*sim_, "POST", "/sim/fault", fault).is_null());
  auto client = signIn(endpoints(), "owner@example.com", kPassword, noDevice());
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().message,
            "Tesla sign-in failed: the reply's state does not match the request");
  // The code from the forged reply was never sent on.
  EXPECT_TRUE(simRequests(*sim_, "/oauth2/v3/token").empty());
}

TEST_F(SimTest, RenewsAnExpiredStoredTokenOnce) {
  const AuthToken original{.AccessToken = "expired-access",
                           .TokenType = "Bearer",
                           .RefreshToken = "good-refresh",
                           .Expiry = base::WallTime::now().plus(-1min)};
  auto client = TeslaClient::fromToken(original, endpoints());
  ASSERT_TRUE(client.has_value());
  EXPECT_TRUE(simRequests(*sim_).empty());  // building sends nothing
  // Listing twice shows that the renewed token is kept: the first call renews, the second uses the
  // result, and one token request is recorded.
  ASSERT_TRUE(client->vehicles().has_value());
  ASSERT_TRUE(client->vehicles().has_value());
  EXPECT_EQ(simRequests(*sim_, "/oauth2/v3/token").size(), 1u);
  auto renewed = client->token();
  ASSERT_TRUE(renewed.has_value());
  EXPECT_NE(renewed->AccessToken, "expired-access");
  // The refresh token changes at the renewal as well, so the client has to hold on to the new one
  // for the next time.
  EXPECT_NE(renewed->RefreshToken, "good-refresh");
  EXPECT_EQ(original.AccessToken, "expired-access");
  const auto list = simRequests(*sim_, "/api/1/vehicles");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["headers"]["Authorization"], "Bearer " + renewed->AccessToken);

  // This account needs a new login, so the renewal itself is refused and the listing fails with
  // that reason.
  auto refused = stored("old-access", "old-refresh", base::WallTime::now().plus(-1min)).vehicles();
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("401 Unauthorized (login_required)"), std::string::npos)
      << refused.error().message;
  // Both the access and the refresh token begin with "old-", so one search shows that neither is
  // quoted in the error.
  EXPECT_EQ(refused.error().message.find("old-"), std::string::npos);
}

TEST_F(SimTest, OwnerApiFailures) {
  auto unknown = stored("no-such-token", "", base::WallTime{}).vehicles();
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message, "401 Unauthorized; Tesla said: \"invalid bearer token\"");

  auto c = forever();
  // The id alone is enough here, as the owner API addresses the car by it and not by the VIN. This
  // is the vehicle the scenario marks asleep.
  auto asleep = c.chargeState(TeslaVehicle{.id = kSecondId});
  ASSERT_FALSE(asleep.has_value());
  EXPECT_EQ(asleep.error().message,
            "408 Request Timeout: the car is asleep or offline (the bot does not wake it)");
  EXPECT_EQ(c.honkHorn(TeslaVehicle{.id = kSecondId}).error().message,
            "408 Request Timeout: the car is asleep or offline (the bot does not wake it)");

  ASSERT_FALSE(
      simControl(*sim_, "POST", "/sim/fault",
                 {{"path", "/api/1/vehicles/" + std::to_string(kFirstId) + "/command/flash_lights"},
                  {"delay_ms", 5000}})
          .is_null());
  // Half a second of patience against a reply held back for five makes the timeout certain without
  // slowing the test down much.
  Settings quick;
  quick.requestTimeout = 500ms;
  auto hung =
      stored("forever", "", base::WallTime{}, quick).flashLights(TeslaVehicle{.id = kFirstId});
  ASSERT_FALSE(hung.has_value());
  // The transport's own wording is left open; what counts is that the error names the command.
  EXPECT_NE(hung.error().message.find("flash_lights"), std::string::npos) << hung.error().message;
}

// The steps build on each other in one simulator: the commands change the car, and the later reads
// and the final state check see those changes. The "Stopped" read first is also the reason why
// chargeStop is refused further down.
TEST_F(SimTest, CommandsAndStateReads) {
  auto c = forever();
  const TeslaVehicle car{.id = kFirstId};
  auto charge = c.chargeState(car);
  ASSERT_TRUE(charge.has_value() && charge->has_value()) << charge.error().message;
  EXPECT_EQ((*charge)->charging_state, "Stopped");
  EXPECT_EQ((*charge)->battery_level, 78);
  auto gui = c.guiSettings(car);
  ASSERT_TRUE(gui.has_value() && gui->has_value());
  EXPECT_EQ((*gui)->gui_temperature_units, "F");

  EXPECT_TRUE(c.doorLock(car));
  EXPECT_TRUE(c.openTrunk(car, "rear"));
  EXPECT_TRUE(c.setTemps(car, 22, 22));
  auto climate = c.climateState(car);
  ASSERT_TRUE(climate.has_value() && climate->has_value());
  // The temperature set through the command comes back in the read, so both work on the same car.
  EXPECT_DOUBLE_EQ((*climate)->driver_temp_setting, 22);

  auto refused = c.chargeStop(car);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "not_charging");
  // A refused trunk is not decoded, so it counts as success.
  EXPECT_TRUE(c.openTrunk(car, "sideways"));

  EXPECT_TRUE(c.remoteStartDrive(car, kPassword));
  auto wrong = c.remoteStartDrive(car, "not-the-password");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message, "invalid password");
  const auto starts = simRequests(
      *sim_, "/api/1/vehicles/" + std::to_string(kFirstId) + "/command/remote_start_drive");
  // Both attempts were sent, so the password is judged by the simulator and not by the client.
  ASSERT_EQ(starts.size(), 2u);
  // The simulator got the password back exactly, special characters included, after the client had
  // encoded it.
  EXPECT_EQ(starts[0]["params"]["password"], kPassword);

  const auto state = simControl(*sim_, "GET", "/sim/state");
  ASSERT_TRUE(state.is_object());
  // The first account and its first vehicle in the scenario, the car with kFirstId.
  const auto& vehicle = state["accounts"][0]["vehicles"][0];
  EXPECT_EQ(vehicle["vehicle_state"]["locked"], true);
  EXPECT_EQ(vehicle["vehicle_state"]["rt"], 1);
  EXPECT_EQ(vehicle["vehicle_state"]["remote_start"], true);
  // The owner API gets the temperatures as strings, whereas Fleet's REST command in the signed
  // tests sends them as numbers.
  EXPECT_EQ(vehicle["last_set_temps"],
            json::parse(R"({"driver_temp":"22","passenger_temp":"22"})"));
}

// With this setting the charge state is read from vehicle_data with the wanted part named in the
// query. Without it, the client uses data_request/charge_state, the path the read rows of the next
// test drop.
TEST_F(SimTest, ReadsStateFromTheVehicleDataRollupWhenAsked) {
  Settings rollup;
  rollup.stateFromVehicleData = true;
  auto c = stored("forever", "", base::WallTime{}, rollup);
  auto charge = c.chargeState(TeslaVehicle{.id = kFirstId});
  ASSERT_TRUE(charge.has_value() && charge->has_value()) << charge.error().message;
  EXPECT_EQ((*charge)->battery_level, 78);
  const auto reads =
      simRequests(*sim_, "/api/1/vehicles/" + std::to_string(kFirstId) + "/vehicle_data");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0]["params"]["endpoints"], "charge_state");
}

// A kept connection that closes under a request, before any byte of the reply: a command is not
// sent again (the car might honk twice, a trunk open and close again); a read goes once more.
TEST_F(SimTest, ACommandGoesOutOnceWhenItsConnectionDrops) {
  const std::string car = "/api/1/vehicles/" + std::to_string(kFirstId);
  // Discards the state and keeps just the success or the error, so that a read has the same
  // signature as the commands in the table.
  const auto readCharge = [](TeslaClient& c) -> base::Result<> {
    auto state = c.chargeState(TeslaVehicle{.id = kFirstId});
    if (!state) return std::unexpected(state.error());
    return {};
  };
  const struct Case {
    std::string name, method, path;
    // How many requests in a row lose their connection. For a read, one drop means the second
    // attempt succeeds; with two, both attempts are lost and there is no third, so sent is 2
    // either way.
    int drops;
    std::function<base::Result<>(TeslaClient&)> call;
    bool succeeds;
    std::size_t sent;  // times the request reached the simulator
  } cases[] = {
      {"a command without a body", "POST", car + "/command/honk_horn", 1,
       [](TeslaClient& c) { return c.honkHorn(TeslaVehicle{.id = kFirstId}); }, false, 1},
      {"a command with a body", "POST", car + "/command/set_temps", 1,
       [](TeslaClient& c) { return c.setTemps(TeslaVehicle{.id = kFirstId}, 21, 21); }, false, 1},
      {"a read, once", "GET", car + "/data_request/charge_state", 1, readCharge, true, 2},
      {"a read, twice", "GET", car + "/data_request/charge_state", 2, readCharge, false, 2},
  };
  // Runs the table for a client with its own handle and for one using shared connections, since
  // the rule against repeating a command has to hold in both.
  for (const bool pooled : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(pooled ? "kept connections: " : "own handle: ") + c.name);
      // Removes faults and recorded requests of the row before, so a leftover drop cannot strike
      // here and the count at the end belongs to this row alone.
      ASSERT_FALSE(simControl(*sim_, "POST", "/sim/faults/clear").is_null());
      ASSERT_FALSE(simControl(*sim_, "POST", "/sim/reset-requests").is_null());
      ASSERT_FALSE(
          simControl(*sim_, "POST", "/sim/fault",
                     {{"method", c.method}, {"path", c.path}, {"drop", true}, {"times", c.drops}})
              .is_null());
      Settings settings;
      if (pooled) settings.connections = std::make_shared<Connections>();
      auto client = stored("forever", "", base::WallTime{}, settings);
      // The listing leaves the connection open, so the request below goes on a kept one.
      ASSERT_TRUE(client.vehicles());
      auto done = c.call(client);
      EXPECT_EQ(done.has_value(), c.succeeds) << (done ? "" : done.error().message);
      // Only a failed command carries this hint; a read that fails has already been repeated once.
      if (!done && c.method == "POST") {
        EXPECT_NE(done.error().message.find("not sent again"), std::string::npos)
            << done.error().message;
      }
      // A dropped request is recorded although it got no reply, so the count shows what reached
      // the simulator and not what was answered.
      EXPECT_EQ(simRequests(*sim_, c.path).size(), c.sent);
    }
  }
}

}  // namespace
}  // namespace tesla
