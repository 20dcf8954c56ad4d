/*
 * Checks the Tesla client's requests, its reading of replies and its token renewal without a
 * network. A client is built over a FakeTransport that shares a FakeLog with the test: the test
 * sets the log's answer, calls the client, then reads back the requests recorded there. ClientTest
 * works with one canned reply at a time, while RenewalTest adds an answer that tells the token
 * endpoint from the owner API by URL. The answer has to be in place before the call it serves, and
 * a test that counts requests case by case clears the log in between.
 */
#include "tesla/client.h"

#include <gtest/gtest.h>

#include <functional>

#include "fake_transport.h"
#include "fixtures.h"
#include "tesla/internal/owner_api.h"
#include "tesla/sign_in.h"
#include "tesla/url.h"

namespace tesla {
namespace {

using nlohmann::json;

// Two ports keep sign-in and API requests apart in the log. Plain http is accepted here because
// the host is loopback. The slash at the end of apiBase is deliberate input: the URLs expected
// below have a single slash before "api", so the client has to join the two without doubling it.
const Endpoints kLocal{.authBase = "http://127.0.0.1:1", .apiBase = "http://127.0.0.1:2/"};

// Expires an hour from now, so a client holding it sends no refresh first and request counts stay
// exact. Both token strings contain "secret", which lets a test search an error message for either
// of them at once.
AuthToken validToken() {
  AuthToken t;
  t.AccessToken = "access-secret-1";
  t.TokenType = "Bearer";
  t.RefreshToken = "refresh-secret-1";
  t.Expiry = base::WallTime::now().plus(std::chrono::hours(1));
  return t;
}

// The id is above 2^53 and is not a multiple of 256, so a trip through a double would change its
// last digits and the URLs compared below would differ. The VIN stays empty; the test that runs
// against the fleet API fills it in.
TeslaVehicle car() {
  TeslaVehicle v;
  v.id = 1514029006966957156u;
  return v;
}

// Holds the log that joins the test to its clients. Clients made in one test write to the same
// log, and googletest builds a new fixture for each test, so nothing carries over from one test to
// the next.
class ClientTest : public testing::Test {
 protected:
  // Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
  // that returns a client. The error text is put together only when the check fails.
  TeslaClient client(std::optional<AuthToken> token = validToken(), Settings settings = {}) {
    auto c = TeslaClient::fromToken(std::move(token), kLocal, std::move(settings),
                                    std::make_unique<FakeTransport>(log_));
    EXPECT_TRUE(c.has_value()) << c.error().message;
    return std::move(*c);
  }
  // The lambda holds its own copy of the reply, so the same reply answers any number of requests
  // until the next call replaces it.
  void answer(HttpResponse r) {
    log_->answer = [r](const HttpRequest&) -> base::Result<HttpResponse> { return r; };
  }
  // A reference to the live list, not a copy: a test may clear it, and an element taken from it is
  // valid only until the list grows or is cleared.
  std::vector<HttpRequest>& requests() { return log_->requests; }

  // Shared ownership, as a client moved out of client() keeps a transport that still uses the log.
  std::shared_ptr<FakeLog> log_ = std::make_shared<FakeLog>();
};

// A missing token is an error at build time, but a present token is not looked at until it is
// needed.
TEST_F(ClientTest, BuildingNeedsATokenAndSendsNothing) {
  auto none =
      TeslaClient::fromToken(std::nullopt, kLocal, {}, std::make_unique<FakeTransport>(log_));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "an OAuth2 token must be provided");
  // Without a transport argument the client makes its own. The token check must give the same
  // message on that path too.
  auto viaCurl = TeslaClient::fromToken(std::nullopt, Endpoints{});
  ASSERT_FALSE(viaCurl.has_value());
  EXPECT_EQ(viaCurl.error().message, "an OAuth2 token must be provided");

  // Not checked when built, not even an expired or empty one.
  EXPECT_TRUE(
      TeslaClient::fromToken(AuthToken{}, kLocal, {}, std::make_unique<FakeTransport>(log_)));
  EXPECT_TRUE(TeslaClient::fromToken(AuthToken{}, Endpoints{}));
  EXPECT_TRUE(requests().empty());
}

// One plain http base is enough for refusal, whichever of the two it is: the first pair has it in
// authBase, the second in apiBase, and the other base is https both times.
TEST_F(ClientTest, RefusesPlainHttpToOtherHosts) {
  for (const Endpoints& endpoints :
       {Endpoints{.authBase = "http://auth.example.com", .apiBase = "https://api.example.com"},
        Endpoints{.authBase = "https://auth.example.com", .apiBase = "http://10.1.2.3:80"}}) {
    auto c =
        TeslaClient::fromToken(validToken(), endpoints, {}, std::make_unique<FakeTransport>(log_));
    ASSERT_FALSE(c.has_value());
    EXPECT_NE(c.error().message.find("plain http"), std::string::npos) << c.error().message;
  }
}

// Calls signIn itself with no fake in between. In each pair one base is loopback, which plain http
// may use, so the refusal has to come from the other one.
TEST(SignIn, RefusesPlainHttpToOtherHostsBeforeSendingAnything) {
  // Port 9 of a documentation address: a request would hang or fail differently.
  for (const Endpoints& endpoints :
       {Endpoints{.authBase = "http://192.0.2.1:9", .apiBase = "http://127.0.0.1:9"},
        Endpoints{.authBase = "http://127.0.0.1:9", .apiBase = "http://192.0.2.1:9"}}) {
    auto client = signIn(endpoints, "someone@example.com", "secret-pw", nullptr);
    ASSERT_FALSE(client.has_value());
    // The quoted host appears in the refusal, whereas a connection that was tried and failed would
    // give another text. This is what shows that the address was checked first.
    EXPECT_NE(client.error().message.find("plain http to \"192.0.2.1\""), std::string::npos)
        << client.error().message;
    // The error may be shown to a user, so the password given to signIn must not be in it.
    EXPECT_EQ(client.error().message.find("secret-pw"), std::string::npos);
  }
}

// Pins the exact header list, in order and with nothing extra. Later tests rely on that order when
// they read headers[0] as Authorization.
TEST_F(ClientTest, EveryOwnerRequestCarriesTheHeaders) {
  answer(reply(200, fixture("vehicles.json")));
  auto c = client();
  auto list = c.vehicles();
  ASSERT_TRUE(list.has_value()) << list.error().message;
  ASSERT_EQ(requests().size(), 1u);
  const HttpRequest& r = requests()[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.url, "http://127.0.0.1:2/api/1/vehicles");
  const Fields expected = {{"Authorization", "Bearer access-secret-1"},
                           {"Accept", "application/json"},
                           {"Content-Type", "application/json"},
                           {"User-Agent", "Corvane/" + std::string(kVersion)}};
  EXPECT_EQ(r.headers, expected);
  ASSERT_EQ(list->size(), 1u);
  // This id is odd and above 2^53, so a double could not hold it: reading it that way would give a
  // neighbouring even number.
  EXPECT_EQ((*list)[0].id, 12345678901234567u);
  EXPECT_EQ((*list)[0].display_name, "Nikola 2.0");
}

// Sets out how a failed listing is worded. An error status gives its number and phrase, with
// Tesla's own words added where the body has them; 540 has no phrase, so the number stands alone.
// A reply with status 200 still fails when the body is not JSON or when "response" is not an
// array.
TEST_F(ClientTest, VehicleListFailures) {
  const struct {
    HttpResponse reply;
    const char* error;
  } cases[] = {
      {reply(401, fixture("error_401.json")),
       "401 Unauthorized; Tesla said: \"invalid bearer token\""},
      {reply(412, fixture("error_412_vehicles.json")),
       "412 Precondition Failed; Tesla said: \"Endpoint is only available on fleetapi. Visit "
       "https://developer.tesla.com/docs for more info\""},
      {reply(429, fixture("error_429.txt"), "Too Many Requests"),
       "429 Too Many Requests: Tesla limits the requests; Retry in 45363 seconds"},
      {reply(540, ""), "540"},
      {reply(200, "<html>"), "unexpected vehicle list reply: not JSON"},
      {reply(200, R"({"response":null,"error":"x"})"),
       "unexpected vehicle list reply: no response array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    answer(c.reply);
    auto list = client().vehicles();
    ASSERT_FALSE(list.has_value());
    EXPECT_EQ(list.error().message, c.error);
  }
  // A failure below HTTP, where there is no status or body at all. Just the failure is checked
  // here, not its wording.
  log_->answer = [](const HttpRequest&) -> base::Result<HttpResponse> {
    return base::fail("connection refused");
  };
  EXPECT_FALSE(client().vehicles().has_value());
}

// A status other than success decides first, even over a body that reports success, as the 500
// cases show. With checkResult the body is decoded next: a false result fails only when it comes
// with a reason, so result false with an empty, null or missing reason passes, as does an empty
// body. A result that is missing or not a boolean, or a reason that is neither text nor null,
// makes the reply unexpected.
TEST_F(ClientTest, CommandFailureRules) {
  const std::string ok = fixture("command_ok.json");
  const std::string refused = fixture("command_fail.json");
  const struct {
    int status;
    std::string body;
    // Whether the reply body counts. The same refusal body fails under checkResult and passes
    // under statusOnly.
    CommandReply check;
    const char* error;  // nullptr: success
  } cases[] = {
      {200, ok, CommandReply::checkResult, nullptr},
      {200, refused, CommandReply::checkResult, "already_max_range"},
      {200, fixture("command_fail_unsigned.json"), CommandReply::checkResult,
       "unsigned_cmds_hardlocked: this car takes only signed commands; see the README on the "
       "signing proxy"},
      {200, R"({"response":{"reason":"","result":false}})", CommandReply::checkResult, nullptr},
      {200, "", CommandReply::checkResult, nullptr},
      {200, "not json", CommandReply::checkResult, "unexpected reply to command honk_horn"},
      // A missing or null reason is the empty one.
      {200, R"({"response":{"result":true}})", CommandReply::checkResult, nullptr},
      {200, R"({"response":{"result":false}})", CommandReply::checkResult, nullptr},
      {200, R"({"response":{"result":true,"reason":null}})", CommandReply::checkResult, nullptr},
      {200, R"({"response":{"reason":null}})", CommandReply::checkResult,
       "unexpected reply to command honk_horn"},
      {200, R"({"response":{"result":true,"reason":5}})", CommandReply::checkResult,
       "unexpected reply to command honk_horn"},
      {200, R"({"response":{"result":"true","reason":""}})", CommandReply::checkResult,
       "unexpected reply to command honk_horn"},
      {200, R"({"response":{"result":false,"reason":null}})", CommandReply::checkResult, nullptr},
      {200, R"({"response":null})", CommandReply::checkResult,
       "unexpected reply to command honk_horn"},
      {200, R"({"result":true,"reason":""})", CommandReply::checkResult,
       "unexpected reply to command honk_horn"},
      {200, "[]", CommandReply::checkResult, "unexpected reply to command honk_horn"},
      {500, ok, CommandReply::checkResult, "500 Internal Server Error"},
      {408, fixture("error_408.json"), CommandReply::checkResult,
       "408 Request Timeout: the car is asleep or offline (the bot does not wake it)"},
      {403, fixture("error_403_command_protocol.json"), CommandReply::checkResult,
       "403 Forbidden: this car takes only signed commands (Tesla Vehicle Command Protocol "
       "required); see the README on the signing proxy"},
      {403, "", CommandReply::checkResult, "403 Forbidden"},
      // The trunk's reply is not decoded: only the status counts.
      {200, refused, CommandReply::statusOnly, nullptr},
      {200, "garbage", CommandReply::statusOnly, nullptr},
      {500, ok, CommandReply::statusOnly, "500 Internal Server Error"},
      {408, fixture("error_408.json"), CommandReply::statusOnly,
       "408 Request Timeout: the car is asleep or offline (the bot does not wake it)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body +
                 (c.check == CommandReply::checkResult ? "" : " (status only)"));
    answer(reply(c.status, c.body));
    auto tesla = client();
    // Goes below the named methods so that a case can choose its own check mode. The name
    // honk_horn is the same throughout, which is why it appears in the expected "unexpected reply"
    // texts.
    auto done = OwnerApi::command(tesla, car(), "honk_horn", nullptr, {}, c.check);
    if (c.error == nullptr) {
      EXPECT_TRUE(done.has_value()) << done.error().message;
    } else {
      ASSERT_FALSE(done.has_value());
      EXPECT_EQ(done.error().message, c.error);
    }
  }
}

// Sends four commands through one client and then compares them by position, so the order of the
// calls and of the indexes below must stay the same.
TEST_F(ClientTest, CommandRequestsAsTheApiWantsThem) {
  answer(reply(200, fixture("command_ok.json")));
  auto c = client();
  ASSERT_TRUE(c.honkHorn(car()));
  ASSERT_TRUE(c.openTrunk(car(), "rear"));
  // Different values, one of them negative, show that driver and passenger are not swapped and
  // that the sign survives. The temperatures travel as JSON strings, "22" and "-6", not as
  // numbers.
  ASSERT_TRUE(c.setTemps(car(), 22, -6));
  // The password goes in the query, where these characters have meanings of their own. Encoded,
  // "&" becomes %26, a space %20, "#" %23, "%" %25 and "+" %2B; left raw, "#" would cut the URL
  // short and "&" would start another parameter.
  ASSERT_TRUE(c.remoteStartDrive(car(), "p&ss #%+ word"));
  ASSERT_EQ(requests().size(), 4u);
  const std::string base = "http://127.0.0.1:2/api/1/vehicles/1514029006966957156/command/";
  EXPECT_EQ(requests()[0].method, "POST");
  EXPECT_EQ(requests()[0].url, base + "honk_horn");
  EXPECT_EQ(requests()[0].body, "");
  EXPECT_EQ(requests()[1].url, base + "trunk_open");
  EXPECT_EQ(requests()[1].body, R"({"which_trunk":"rear"})");
  EXPECT_EQ(requests()[2].url, base + "set_temps");
  EXPECT_EQ(requests()[2].body, R"({"driver_temp":"22","passenger_temp":"-6"})");
  EXPECT_EQ(requests()[3].url, base + "remote_start_drive?password=p%26ss%20%23%25%2B%20word");
  // Decoding the URL again must give back the text that was passed in, so encoder and decoder are
  // checked against each other as well as against the literal above.
  EXPECT_EQ(parseQuery(requests()[3].url).at("password"), "p&ss #%+ word");
  EXPECT_EQ(requests()[3].body, "");
  // The commands carry the same number of headers as the listing does, including those without a
  // body.
  for (const auto& r : requests()) EXPECT_EQ(r.headers.size(), 4u);

  // The name becomes part of the URL path, so one that climbs out of the command folder is
  // refused. The count below is still four: nothing was sent for it.
  EXPECT_FALSE(OwnerApi::command(c, car(), "../vehicles", nullptr).has_value());
  EXPECT_EQ(requests().size(), 4u);
}

// The named methods are sendCommand with their typed command, on either API: the same requests.
TEST_F(ClientTest, EachCommandMethodIsItsTypedCommand) {
  using Method = std::function<base::Result<>(TeslaClient&, const TeslaVehicle&)>;
  // Pairs a named method with the typed command it should equal. Commands with arguments use
  // values that differ from each other, such as 19 and 23, so that mixed-up fields would show.
  const struct {
    Method method;
    Command command;
  } cases[] = {
      {[](TeslaClient& c, const TeslaVehicle& v) { return c.honkHorn(v); }, command::HonkHorn{}},
      {[](TeslaClient& c, const TeslaVehicle& v) { return c.flashLights(v); },
       command::FlashLights{}},
      {[](TeslaClient& c, const TeslaVehicle& v) { return c.doorLock(v); }, command::DoorLock{}},
      {[](TeslaClient& c, const TeslaVehicle& v) { return c.doorUnlock(v); },
       command::DoorUnlock{}},
      {[](TeslaClient& c, const TeslaVehicle& v) { return c.openTrunk(v, "front"); },
       command::OpenTrunk{.which = "front"}},
      {[](TeslaClient& c, const TeslaVehicle& v) { return c.chargeStart(v); },
       command::ChargeStart{}},
      {[](TeslaClient& c, const TeslaVehicle& v) { return c.chargeStop(v); },
       command::ChargeStop{}},
      {[](TeslaClient& c, const TeslaVehicle& v) { return c.climateOn(v); }, command::ClimateOn{}},
      {[](TeslaClient& c, const TeslaVehicle& v) { return c.climateOff(v); },
       command::ClimateOff{}},
      {[](TeslaClient& c, const TeslaVehicle& v) { return c.setTemps(v, 19, 23); },
       command::SetTemps{.driverCelsius = 19, .passengerCelsius = 23}},
      {[](TeslaClient& c, const TeslaVehicle& v) { return c.remoteStartDrive(v, "pw"); },
       command::RemoteStart{.password = "pw"}},
  };
  // The fleet API names the car by its VIN and the owner API by its id. The car needs both for one
  // loop to serve the two APIs.
  TeslaVehicle withVin = car();
  withVin.vin = "5YJSA1CN5CFP01657";
  for (const bool fleet : {false, true}) {
    Endpoints endpoints = kLocal;
    endpoints.fleet.on = fleet;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(fleet ? "fleet " : "owner ") + std::to_string(c.command.index()));
      answer(reply(200, fixture("command_ok.json")));
      auto tesla = TeslaClient::fromToken(validToken(), endpoints, {},
                                          std::make_unique<FakeTransport>(log_));
      ASSERT_TRUE(tesla.has_value());
      // The log is shared by the clients of every case, so it is emptied here; index 0 is then the
      // named method's request and index 1 that of sendCommand.
      requests().clear();
      ASSERT_TRUE(c.method(*tesla, withVin));
      ASSERT_TRUE(tesla->sendCommand(withVin, c.command));
      ASSERT_EQ(requests().size(), 2u);
      EXPECT_EQ(requests()[0].method, requests()[1].method);
      EXPECT_EQ(requests()[0].url, requests()[1].url);
      EXPECT_EQ(requests()[0].body, requests()[1].body);
      // The identifier must follow the prefix at once. The prefix is 34 characters long, so find
      // has to return 34; an identifier that is missing gives npos and one further along gives a
      // larger number.
      EXPECT_EQ(requests()[0].url.find(fleet ? withVin.vin : std::to_string(withVin.id)),
                std::string("http://127.0.0.1:2/api/1/vehicles/").size());
    }
  }
}

// A read has three outcomes: an error, a record, or success without a record. The last is for a
// null response or one with nothing but a timestamp, and is why the result holds an optional
// inside it. A 200 reply whose error text is filled in counts as an error, while an empty or null
// error is ignored.
TEST_F(ClientTest, StateReads) {
  const struct {
    HttpResponse reply;
    const char* error;  // nullptr: success
    // Whether the inner optional is filled. It is looked at only in the cases that expect success.
    bool record;
  } cases[] = {
      {reply(200, fixture("charge_state.json")), nullptr, true},
      {reply(200, fixture("charge_state_cassette.json")), nullptr, true},
      {reply(200, R"({"response":null})"), nullptr, false},
      {reply(200, R"({"response":{"timestamp":1}})"), nullptr, false},
      {reply(200, R"({"response":{"battery_level":5},"error":""})"), nullptr, true},
      {reply(200, R"({"response":{"battery_level":5},"error":null})"), nullptr, true},
      {reply(200, fixture("error_408.json")),
       "vehicle unavailable: {:error=>\"vehicle unavailable:\"}", false},
      {reply(408, fixture("error_408.json")),
       "408 Request Timeout: the car is asleep or offline (the bot does not wake it)", false},
      {reply(404, ""), "404 Not Found", false},
      {reply(200, "oops"), "unexpected charge_state reply: not a JSON object", false},
      {reply(200, "[1]"), "unexpected charge_state reply: not a JSON object", false},
      {reply(200, R"({"count":1})"), "unexpected charge_state reply: no response object", false},
      {reply(200, R"({"response":[1]})"), "unexpected charge_state reply: no response object",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    answer(c.reply);
    auto state = client().chargeState(car());
    if (c.error) {
      ASSERT_FALSE(state.has_value());
      EXPECT_EQ(state.error().message, c.error);
    } else {
      ASSERT_TRUE(state.has_value()) << state.error().message;
      EXPECT_EQ(state->has_value(), c.record);
    }
  }
  // Looks at the request of the last case only; the URL is built the same way whatever the reply
  // will be.
  EXPECT_EQ(requests().back().method, "GET");
  EXPECT_EQ(requests().back().url,
            "http://127.0.0.1:2/api/1/vehicles/1514029006966957156/data_request/charge_state");

  // The other two groups are read with the same calls, each from a sample of its own.
  answer(reply(200, fixture("gui_settings.json")));
  auto gui = client().guiSettings(car());
  ASSERT_TRUE(gui.has_value() && gui->has_value());
  EXPECT_EQ((*gui)->gui_temperature_units, "F");
  answer(reply(200, fixture("climate_state.json")));
  auto climate = client().climateState(car());
  ASSERT_TRUE(climate.has_value() && climate->has_value());
  EXPECT_DOUBLE_EQ((*climate)->driver_temp_setting, 22.8);
  EXPECT_NE(requests().back().url.find("/data_request/climate_state"), std::string::npos);
}

// The real samples, as the service sends them: the vehicle_data rollup holds every group; a
// sample whose unused fields are spoiled reads the same, one whose used field is spoiled fails.
TEST_F(ClientTest, StateFromTheRealSamples) {
  Settings rollup;
  // Switches the state reads from data_request to the vehicle_data call, whose reply holds the
  // groups side by side.
  rollup.stateFromVehicleData = true;
  answer(reply(200, fixture("vehicle_data.json")));
  // One client makes the three reads, and each must pick its own group out of the same reply.
  auto c = client(validToken(), rollup);
  auto charge = c.chargeState(car());
  ASSERT_TRUE(charge.has_value() && charge->has_value()) << charge.error().message;
  EXPECT_EQ((*charge)->battery_level, 59);
  auto climate = c.climateState(car());
  ASSERT_TRUE(climate.has_value() && climate->has_value()) << climate.error().message;
  EXPECT_DOUBLE_EQ((*climate)->inside_temp, 22.1);
  EXPECT_DOUBLE_EQ((*climate)->driver_temp_setting, 21.1);
  auto gui = c.guiSettings(car());
  ASSERT_TRUE(gui.has_value() && gui->has_value()) << gui.error().message;
  EXPECT_EQ((*gui)->gui_temperature_units, "F");
  // The request names the one group wanted, even though the canned reply contains them all.
  EXPECT_EQ(requests().back().url,
            "http://127.0.0.1:2/api/1/vehicles/1514029006966957156/vehicle_data?endpoints="
            "gui_settings");

  // Puts a string, an array and a number where the sample has other types. A client that decoded
  // the whole record strictly would fail on them, though nothing it needs is damaged.
  json sample = json::parse(fixture("climate_state.json"));
  sample["response"]["outside_temp"] = "warm";
  sample["response"]["passenger_temp_setting"] = json::array();
  sample["response"]["is_auto_conditioning_on"] = 1;
  answer(reply(200, sample.dump()));
  auto spoiledElsewhere = client().climateState(car());
  ASSERT_TRUE(spoiledElsewhere.has_value() && spoiledElsewhere->has_value())
      << spoiledElsewhere.error().message;
  EXPECT_DOUBLE_EQ((*spoiledElsewhere)->driver_temp_setting, 22.8);
  EXPECT_DOUBLE_EQ((*spoiledElsewhere)->inside_temp, 27.0);

  // The text "27" looks like a number but is still refused: a field in use is not converted from a
  // string, and the error names it.
  sample["response"]["inside_temp"] = "27";
  answer(reply(200, sample.dump()));
  auto spoiled = client().climateState(car());
  ASSERT_FALSE(spoiled.has_value());
  EXPECT_EQ(spoiled.error().message, "unexpected climate_state reply: inside_temp is not a number");
}

// The token endpoint and the owner API behind one fake, counting refreshes.
class RenewalTest : public ClientTest {
 protected:
  // Looks tokenReply_ up at the time of the request, so a test can replace the reply after this
  // has run. A URL other than the token endpoint gets an empty vehicle list, which is a valid
  // listing.
  void SetUp() override {
    log_->answer = [this](const HttpRequest& r) -> base::Result<HttpResponse> {
      if (r.url == "http://127.0.0.1:1/oauth2/v3/token") return tokenReply_;
      return reply(200, R"({"response":[],"count":0})");
    };
  }
  // Counts by the end of the URL, each match adding one. It recounts the log on every call, so
  // clearing the log sets it back to zero.
  int refreshes() const {
    int n = 0;
    for (const auto& r : log_->requests) n += r.url.ends_with("/oauth2/v3/token");
    return n;
  }
  HttpResponse tokenReply_ = reply(200, fixture("token_refresh.json"));
};

// Two listings with an expired token must make three requests: the refresh, then the two listings.
// A fourth would mean that the renewed token was not kept.
TEST_F(RenewalTest, RenewsAnExpiredTokenOnceAndKeepsItInTheClient) {
  AuthToken stored = validToken();
  stored.Expiry = base::WallTime::now().plus(-std::chrono::hours(1));
  const AuthToken original = stored;
  auto c = client(stored);
  ASSERT_TRUE(c.vehicles().has_value());
  ASSERT_TRUE(c.vehicles().has_value());
  EXPECT_EQ(refreshes(), 1);
  ASSERT_EQ(requests().size(), 3u);

  const HttpRequest& refresh = requests()[0];
  EXPECT_EQ(refresh.method, "POST");
  // Compares parsed JSON, so the order of the keys and the line break in the literal do not
  // matter.
  EXPECT_EQ(json::parse(refresh.body), json::parse(R"({"grant_type":"refresh_token",
      "client_id":"ownerapi","refresh_token":"refresh-secret-1","scope":"openid email offline_access"})"));
  EXPECT_EQ(requests()[1].headers[0].second, "Bearer eyJaccess");
  EXPECT_EQ(requests()[2].headers[0].second, "Bearer eyJaccess");

  // Gives the token the client now holds. As it is still valid, asking for it sends nothing, which
  // the last count of this test confirms.
  auto now = c.token();
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(now->AccessToken, "eyJaccess");
  EXPECT_EQ(now->RefreshToken, "eyJrefresh");
  EXPECT_EQ(now->TokenType, "Bearer");
  // A lower bound rather than an exact time, because the clock moves between the renewal and this
  // check.
  EXPECT_GT(now->Expiry, base::WallTime::now().plus(std::chrono::seconds(250)));
  EXPECT_EQ(stored.AccessToken, original.AccessToken);  // the caller's copy is never written
  EXPECT_EQ(refreshes(), 1);
}

// Runs three hooks with the same stale token: one that renews through the function it is given,
// one that supplies a token of its own, and one that refuses.
TEST_F(RenewalTest, AHookDecidesEachRenewalAndSeesItsResultFirst) {
  AuthToken stale = validToken();
  stale.Expiry = base::WallTime::now().plus(-std::chrono::hours(1));
  // A hook that renews, and one that hands out another client's result without asking Tesla.
  std::vector<std::string> seen;
  // Declared after `seen`, which the hook writes to by reference, so the client is gone before the
  // list is.
  auto c = client(stale);
  c.onRenewal([&](const AuthToken& from, const RenewToken& renew) -> base::Result<AuthToken> {
    seen.push_back(from.AccessToken);
    // The request to the token endpoint happens inside this call. The hook therefore has the new
    // token in hand before the client uses it, which is the moment to store it.
    auto renewed = renew(from);
    if (renewed) seen.push_back("kept " + renewed->AccessToken + " " + renewed->RefreshToken);
    return renewed;
  });
  ASSERT_TRUE(c.vehicles().has_value());
  EXPECT_EQ(seen, (std::vector<std::string>{"access-secret-1", "kept eyJaccess eyJrefresh"}));
  EXPECT_EQ(refreshes(), 1);

  log_->requests.clear();
  AuthToken other = validToken();
  other.AccessToken = "from-another-client";
  auto shared = client(stale);
  // Returns a token without calling renew, so no refresh is sent and the listing goes out at once
  // with this token.
  shared.onRenewal([&](const AuthToken&, const RenewToken&) { return other; });
  ASSERT_TRUE(shared.vehicles().has_value());
  EXPECT_EQ(refreshes(), 0);
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0].headers[0].second, "Bearer from-another-client");

  log_->requests.clear();
  auto refused = client(stale);
  refused.onRenewal([](const AuthToken&, const RenewToken&) -> base::Result<AuthToken> {
    return base::fail("no renewal today");
  });
  auto list = refused.vehicles();
  ASSERT_FALSE(list.has_value());
  // The hook's own error reaches the caller word for word.
  EXPECT_EQ(list.error().message, "no renewal today");
  EXPECT_TRUE(requests().empty()) << "the owner API is not asked without a token";
}

// The expiry rule by example: five seconds left already counts as expired, an hour does not, and a
// zero WallTime means no expiry. A missing access token forces a renewal even with that zero time.
TEST_F(RenewalTest, WhenToRenew) {
  const auto now = base::WallTime::now();
  const struct {
    const char* what;
    std::string access;
    base::WallTime expiry;
    int refreshes;
  } cases[] = {
      {"valid for an hour", "a", now.plus(std::chrono::hours(1)), 0},
      {"never expires", "a", base::WallTime{}, 0},
      {"inside the margin", "a", now.plus(std::chrono::seconds(5)), 1},
      {"expired", "a", now.plus(-std::chrono::seconds(1)), 1},
      {"no access token", "", base::WallTime{}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log_->requests.clear();
    AuthToken t = validToken();
    t.AccessToken = c.access;
    t.Expiry = c.expiry;
    // The listing succeeds in every row; only the number of refreshes before it differs.
    ASSERT_TRUE(client(t).vehicles().has_value());
    EXPECT_EQ(refreshes(), c.refreshes);
  }
}

// Emptying the access token forces the renewal, and token() alone sets it off. If the missing
// field overwrote the stored refresh token, the following renewal would have nothing to send.
TEST_F(RenewalTest, KeepsTheOldRefreshTokenWhenTheReplyHasNone) {
  tokenReply_ = reply(200, R"({"access_token":"new-access","expires_in":28800})");
  AuthToken t = validToken();
  t.AccessToken.clear();
  auto c = client(t);
  auto now = c.token();
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(now->AccessToken, "new-access");
  EXPECT_EQ(now->RefreshToken, "refresh-secret-1");
}

// Most rows leave the access token empty so that a renewal is due at once. The error code
// login_required is quoted in the message, but the "odd error" row has the refresh token inside
// its error text, so there the message must stop at the status.
TEST_F(RenewalTest, FailuresNameNoToken) {
  const struct {
    const char* what;
    AuthToken token;
    HttpResponse reply;
    const char* needle;
  } cases[] = {
      {"empty token", AuthToken{}, reply(200, ""), "no refresh token"},
      {"expired, no refresh token",
       AuthToken{.AccessToken = "access-secret-1", .Expiry = base::WallTime{1, 0}}, reply(200, ""),
       "expired"},
      {"login required", AuthToken{.RefreshToken = "refresh-secret-1"},
       reply(401, fixture("token_error_login_required.json")), "401 Unauthorized (login_required)"},
      {"reply without token", AuthToken{.RefreshToken = "refresh-secret-1"},
       reply(200, R"({"token_type":"Bearer"})"), "no access_token"},
      {"garbage", AuthToken{.RefreshToken = "refresh-secret-1"}, reply(200, "<html>"),
       "not a JSON object"},
      {"odd error", AuthToken{.RefreshToken = "refresh-secret-1"},
       reply(400, R"({"error":"bad refresh-secret-1"})"), "400 Bad Request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log_->requests.clear();
    tokenReply_ = c.reply;
    auto c1 = client(c.token);
    auto list = c1.vehicles();
    ASSERT_FALSE(list.has_value());
    EXPECT_NE(list.error().message.find(c.needle), std::string::npos) << list.error().message;
    // Both token strings used in the table contain this word, so one search covers them.
    EXPECT_EQ(list.error().message.find("secret"), std::string::npos) << list.error().message;
    // The owner API is never asked without a usable token.
    for (const auto& r : requests()) EXPECT_TRUE(r.url.ends_with("/oauth2/v3/token"));
    // Asking for the token fails as well, instead of handing out the one that cannot be used.
    EXPECT_FALSE(c1.token().has_value());
  }
}

}  // namespace
}  // namespace tesla
