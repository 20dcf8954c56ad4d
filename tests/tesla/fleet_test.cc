// Fleet mode: the exact requests through the signing proxy or to Fleet directly, renewal at
// Fleet's token host, and the region redirect.
#include <gtest/gtest.h>

#include "fake_transport.h"
#include "fixtures.h"
#include "tesla/client.h"
#include "tokens.h"

namespace tesla {
namespace {

const std::string kProxy = "https://localhost:4443";
const std::string kNa = "https://fleet-api.prd.na.vn.cloud.tesla.com";
const std::string kEu = "https://fleet-api.prd.eu.vn.cloud.tesla.com";
const std::string kVin = "5YJSA1CN5CFP01657";
const std::string kOk = R"({"response":{"result":true,"reason":""}})";

AuthToken validToken() {
  return tokenForAnHour("access-1", "NA_refresh-1");
}

// Carries both an id and a VIN, with different values, so the expected URLs show that Fleet
// addresses the car by VIN.
TeslaVehicle car() {
  TeslaVehicle v;
  v.id = 1514029006966957156u;
  v.vin = kVin;
  v.display_name = "Rocket";
  return v;
}

// Clients of one test share the request log and the remembered regions through these pointers.
// GoogleTest builds a new fixture object for each test, so neither carries over to the next one.
class FleetClient : public testing::Test {
 protected:
  // Builds a Fleet client on its own FakeTransport, though all of them write to the same log.
  // Calling it again gives a later client: it starts from the given base and from whatever an
  // earlier one stored in regions_.
  TeslaClient client(const std::string& apiBase = kProxy, AuthToken token = validToken()) {
    Endpoints e;
    e.apiBase = apiBase;
    e.fleet.on = true;
    e.fleet.clientId = "family-app";
    e.fleet.regions = regions_;
    auto c = TeslaClient::fromToken(std::move(token), e, {}, std::make_unique<FakeTransport>(log_));
    EXPECT_TRUE(c.has_value()) << c.error().message;
    return std::move(*c);
  }
  // Every request answered by `answer` for its URL.
  void answer(std::function<HttpResponse(const std::string& url)> by) {
    // Replaces the previous answer, so a test can change the service's behaviour between calls.
    // What the callback captures by reference must outlive its last call.
    log_->answer = [by = std::move(by)](const HttpRequest& r) -> base::Result<HttpResponse> {
      return by(r.url);
    };
  }
  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const HttpRequest& r : log_->requests) out.push_back(r.method + " " + r.url);
    return out;
  }

  std::shared_ptr<FakeLog> log_ = std::make_shared<FakeLog>();
  std::shared_ptr<FleetRegions> regions_ = std::make_shared<FleetRegions>();
};

TEST_F(FleetClient, EachCallSendsExactlyTheProxysRequest) {
  const std::string vehicle = kProxy + "/api/1/vehicles/" + kVin;
  const struct Case {
    const char* name;
    std::function<bool(TeslaClient&)> call;
    std::string method, url, body;
  } cases[] = {
      {"list", [](TeslaClient& c) { return c.vehicles().has_value(); }, "GET",
       kProxy + "/api/1/vehicles", ""},
      {"honk", [](TeslaClient& c) { return c.honkHorn(car()).has_value(); }, "POST",
       vehicle + "/command/honk_horn", "{}"},
      {"flash", [](TeslaClient& c) { return c.flashLights(car()).has_value(); }, "POST",
       vehicle + "/command/flash_lights", "{}"},
      {"lock", [](TeslaClient& c) { return c.doorLock(car()).has_value(); }, "POST",
       vehicle + "/command/door_lock", "{}"},
      {"unlock", [](TeslaClient& c) { return c.doorUnlock(car()).has_value(); }, "POST",
       vehicle + "/command/door_unlock", "{}"},
      {"charge start", [](TeslaClient& c) { return c.chargeStart(car()).has_value(); }, "POST",
       vehicle + "/command/charge_start", "{}"},
      {"charge stop", [](TeslaClient& c) { return c.chargeStop(car()).has_value(); }, "POST",
       vehicle + "/command/charge_stop", "{}"},
      {"climate on", [](TeslaClient& c) { return c.climateOn(car()).has_value(); }, "POST",
       vehicle + "/command/auto_conditioning_start", "{}"},
      {"climate off", [](TeslaClient& c) { return c.climateOff(car()).has_value(); }, "POST",
       vehicle + "/command/auto_conditioning_stop", "{}"},
      // actuate_trunk at once: the proxy would refuse trunk_open locally.
      {"trunk", [](TeslaClient& c) { return c.openTrunk(car(), "front").has_value(); }, "POST",
       vehicle + "/command/actuate_trunk", R"({"which_trunk":"front"})"},
      {"temperatures as numbers",
       [](TeslaClient& c) { return c.setTemps(car(), -6, 21).has_value(); }, "POST",
       vehicle + "/command/set_temps", R"({"driver_temp":-6,"passenger_temp":21})"},
      // The password never leaves the bot.
      {"remote start",
       [](TeslaClient& c) { return c.remoteStartDrive(car(), "s&cret").has_value(); }, "POST",
       vehicle + "/command/remote_start_drive", "{}"},
      {"charge state", [](TeslaClient& c) { return c.chargeState(car()).has_value(); }, "GET",
       vehicle + "/vehicle_data?endpoints=charge_state", ""},
      {"gui settings", [](TeslaClient& c) { return c.guiSettings(car()).has_value(); }, "GET",
       vehicle + "/vehicle_data?endpoints=gui_settings", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log outlives the case, so without this the count and requests[0] below would include
    // earlier cases.
    log_->requests.clear();
    // Only the list URL ends in /api/1/vehicles, as the other calls put the VIN behind it. The
    // vehicle_data reply holds both charge_state and gui_settings, so one text serves both reads.
    answer([](const std::string& url) {
      if (url.ends_with("/api/1/vehicles")) return reply(200, fixture("vehicles.json"));
      if (url.find("vehicle_data") != std::string::npos) {
        return reply(200, R"({"response":{"charge_state":{"battery_level":1},)"
                          R"("gui_settings":{"gui_temperature_units":"C"}}})");
      }
      return reply(200, kOk);
    });
    auto tesla = client();
    EXPECT_TRUE(c.call(tesla));
    ASSERT_EQ(log_->requests.size(), 1u);
    const HttpRequest& r = log_->requests[0];
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.url, c.url);
    EXPECT_EQ(r.body, c.body);
    // Compared as an ordered list: a moved or added header fails too. Content-Type is expected
    // even on the GET cases, whose body is empty.
    const Fields headers = {{"Authorization", "Bearer access-1"},
                            {"Accept", "application/json"},
                            {"Content-Type", "application/json"},
                            {"User-Agent", "Corvane/" + std::string(kVersion)}};
    EXPECT_EQ(r.headers, headers);
  }
}

TEST_F(FleetClient, AVehicleWithoutAVinIsNotAddressed) {
  answer([](const std::string&) { return reply(200, kOk); });
  auto tesla = client();
  TeslaVehicle noVin = car();
  noVin.vin = "";
  // The first car still has a valid id, which doesn't stand in for the VIN. The second VIN has the
  // usual 17 characters, but its last is a slash, which would split the URL's path.
  for (TeslaVehicle v :
       {noVin, TeslaVehicle{.id = 5, .vin = "5YJSA1CN5CFP0165/", .display_name = ""}}) {
    auto honked = tesla.honkHorn(v);
    ASSERT_FALSE(honked.has_value());
    EXPECT_NE(honked.error().message.find("addresses vehicles by VIN"), std::string::npos);
    EXPECT_FALSE(tesla.chargeState(v).has_value());
  }
  EXPECT_TRUE(log_->requests.empty());
}

// One honkHorn with an expired token must give two requests in order: the renewal, then the
// command with the new access token.
TEST_F(FleetClient, RenewsAtFleetsTokenHostWithTheAppAndAudience) {
  AuthToken expired = validToken();
  expired.Expiry = base::WallTime::now().plus(-std::chrono::hours(1));
  answer([](const std::string& url) {
    if (url.ends_with("/oauth2/v3/token")) {
      return reply(200, R"({"access_token":"access-2","refresh_token":"NA_refresh-2",)"
                        R"("expires_in":28800,"token_type":"Bearer"})");
    }
    return reply(200, kOk);
  });
  auto tesla = client(kProxy, expired);
  ASSERT_TRUE(tesla.honkHorn(car()).has_value());
  ASSERT_EQ(log_->requests.size(), 2u);
  const HttpRequest& renewal = log_->requests[0];
  EXPECT_EQ(renewal.url, "https://fleet-auth.prd.vn.cloud.tesla.com/oauth2/v3/token");
  // The audience is the North American Fleet host, percent-encoded, although the client's apiBase
  // is the proxy on localhost.
  EXPECT_EQ(renewal.body,
            "grant_type=refresh_token&client_id=family-app&refresh_token=NA_refresh-1&audience="
            "https%3A%2F%2Ffleet-api.prd.na.vn.cloud.tesla.com");
  EXPECT_EQ(renewal.headers[1], (std::pair<std::string, std::string>{
                                    "Content-Type", "application/x-www-form-urlencoded"}));
  EXPECT_EQ(log_->requests[1].headers[0].second, "Bearer access-2");
  // token() returns the renewed pair. The refresh token changed too, from NA_refresh-1 to
  // NA_refresh-2, so whoever stores the token has to take it from here after a call.
  auto token = tesla.token();
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->RefreshToken, "NA_refresh-2");
}

// Puts the base URL inside a sentence, with a comma after it and a second address further on. The
// client has to cut the first one out: given kNa, it must end up with that value without the
// comma.
std::string outOfRegion(const std::string& base) {
  return R"({"response":null,"error":"user out of region, use base URL: )" + base +
         R"(, see https://developer.tesla.com/docs/fleet-api","error_description":""})";
}

// Traces as four requests: the first client asks kEu, gets 421 and repeats at kNa; the second
// client, though built on kEu, sends its list and its command straight to kNa.
TEST_F(FleetClient, ARegionRedirectIsFollowedOnceAndRemembered) {
  // Direct to Fleet: every request moves to the named region, for every later client too.
  answer([](const std::string& url) {
    if (url.starts_with(kEu)) return reply(421, outOfRegion(kNa));
    return reply(200, url.ends_with("/vehicles") ? fixture("vehicles.json") : kOk);
  });
  {
    auto first = client(kEu);
    ASSERT_TRUE(first.vehicles().has_value());
  }
  auto second = client(kEu);
  ASSERT_TRUE(second.vehicles().has_value());
  ASSERT_TRUE(second.honkHorn(car()).has_value());
  EXPECT_EQ(urls(), (std::vector<std::string>{
                        "GET " + kEu + "/api/1/vehicles", "GET " + kNa + "/api/1/vehicles",
                        "GET " + kNa + "/api/1/vehicles",
                        "POST " + kNa + "/api/1/vehicles/" + kVin + "/command/honk_horn"}));
}

// Splits the traffic: after the 421, reads go to kEu while the command still goes to kProxy.
TEST_F(FleetClient, CommandsStayOnTheSigningProxyWhateverTheRegion) {
  answer([](const std::string& url) {
    if (url.starts_with(kProxy) && url.ends_with("/vehicles")) return reply(421, outOfRegion(kEu));
    return reply(200, url.ends_with("/vehicles") ? fixture("vehicles.json") : kOk);
  });
  auto tesla = client(kProxy);
  ASSERT_TRUE(tesla.vehicles().has_value());
  ASSERT_TRUE(tesla.honkHorn(car()).has_value());
  ASSERT_TRUE(tesla.chargeState(car()).has_value());
  EXPECT_EQ(urls(), (std::vector<std::string>{
                        "GET " + kProxy + "/api/1/vehicles", "GET " + kEu + "/api/1/vehicles",
                        "POST " + kProxy + "/api/1/vehicles/" + kVin + "/command/honk_horn",
                        "GET " + kEu + "/api/1/vehicles/" + kVin +
                            "/vehicle_data?endpoints=charge_state"}));
}

TEST_F(FleetClient, ARedirectIsFollowedOnlyOnceAndOnlyToTeslasRegions) {
  const struct Case {
    std::string body;
    std::string error;
    std::size_t sent;
  } cases[] = {
      // The named region answers 421 in turn: that reply is the failure.
      {outOfRegion(kNa),
       "421 Misdirected Request; Tesla said: \"user out of region, use base URL: "
       "https://fleet-api.prd.na.vn.cloud.tesla.com, see "
       "https://developer.tesla.com/docs/fleet-api\"",
       2},
      {outOfRegion("https://fleet-api.example.com"),
       "Tesla answered 421 naming a host outside Tesla's Fleet API (fleet-api.example.com); the "
       "request was not sent there",
       1},
      {outOfRegion("http://fleet-api.prd.na.vn.cloud.tesla.com"),
       "Tesla answered 421 naming a host outside Tesla's Fleet API "
       "(fleet-api.prd.na.vn.cloud.tesla.com); the request was not sent there",
       1},
      {outOfRegion("https://fleet-api.prd.na.vn.cloud.tesla.com.example.net"),
       "Tesla answered 421 naming a host outside Tesla's Fleet API "
       "(fleet-api.prd.na.vn.cloud.tesla.com.example.net); the request was not sent there",
       1},
      {outOfRegion("https://fleet-api.prd.na.vn.cloud.tesla.com:8443"),
       "Tesla answered 421 naming a host outside Tesla's Fleet API "
       "(fleet-api.prd.na.vn.cloud.tesla.com:8443); the request was not sent there",
       1},
      {"user out of region, use base URL: https://evil.example/x, see docs",
       "Tesla answered 421 naming a host outside Tesla's Fleet API (evil.example); the request "
       "was not sent there",
       1},
      {R"({"response":null,"error":"misdirected","error_description":""})",
       "421 Misdirected Request; Tesla said: \"misdirected\"", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    log_->requests.clear();
    answer([&c](const std::string&) { return reply(421, c.body); });
    auto tesla = client(kEu);
    auto list = tesla.vehicles();
    ASSERT_FALSE(list.has_value());
    EXPECT_EQ(list.error().message, c.error);
    EXPECT_EQ(log_->requests.size(), c.sent);
  }
  // Nothing refused or failed was remembered.
  log_->requests.clear();
  answer([](const std::string&) { return reply(200, fixture("vehicles.json")); });
  ASSERT_TRUE(client(kEu).vehicles().has_value());
  EXPECT_EQ(urls(), std::vector<std::string>{"GET " + kEu + "/api/1/vehicles"});
}

std::string unregistered(const std::string& base) {
  return R"({"error":"Account family-app must be registered in the current region )" + base +
         R"(/, please see https://developer.tesla.com/docs/fleet-api#register"})";
}

// A 412 on Fleet's list is the app's registration, not the owner API's move to /products: it is
// told with the region's base, and no other list is asked for.
TEST_F(FleetClient, A412OnTheListSaysTheAppIsNotRegisteredInTheRegion) {
  const std::string owner412 = fixture("error_412_vehicles.json");
  const struct Case {
    const char* name;
    std::string apiBase;
    std::string body;
    std::string base;  // named in the text
  } cases[] = {
      {"through the proxy, Tesla naming the region", kProxy, unregistered(kEu), kEu},
      {"through the proxy, no region named: the audience", kProxy, owner412, kNa},
      {"directly, no region named: the base asked", kEu, "", kEu},
      {"a host that is none of Tesla's is not repeated", kEu,
       unregistered("https://fleet-api.example.com"), kEu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_->requests.clear();
    answer([&c](const std::string&) { return reply(412, c.body); });
    auto list = client(c.apiBase).vehicles();
    ASSERT_FALSE(list.has_value());
    EXPECT_EQ(list.error().message,
              "412 Precondition Failed: the Fleet app is not registered in the account's region (" +
                  c.base +
                  "); register its domain there, as step 3 of the README's Fleet set-up shows");
    EXPECT_EQ(urls(), std::vector<std::string>{"GET " + c.apiBase + "/api/1/vehicles"});
  }

  // Where a 421 has sent the process, that region is the one named.
  log_->requests.clear();
  answer([](const std::string& url) {
    return url.starts_with(kEu) ? reply(421, outOfRegion(kNa)) : reply(412, "");
  });
  auto list = client(kEu).vehicles();
  ASSERT_FALSE(list.has_value());
  EXPECT_NE(list.error().message.find("region (" + kNa + ")"), std::string::npos)
      << list.error().message;
}

TEST(OwnerMode, A421IsOnlyAStatus) {
  auto log = std::make_shared<FakeLog>();
  log->answer = [](const HttpRequest&) -> base::Result<HttpResponse> {
    return reply(421, outOfRegion(kNa));
  };
  auto tesla =
      TeslaClient::fromToken(validToken(), Endpoints{}, {}, std::make_unique<FakeTransport>(log));
  ASSERT_TRUE(tesla.has_value());
  auto list = tesla->vehicles();
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().message,
            "421 Misdirected Request; Tesla said: \"user out of region, use base URL: "
            "https://fleet-api.prd.na.vn.cloud.tesla.com, see "
            "https://developer.tesla.com/docs/fleet-api\"");
  EXPECT_EQ(log->requests.size(), 1u);
}

}  // namespace
}  // namespace tesla
