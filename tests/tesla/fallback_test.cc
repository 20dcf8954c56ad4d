// Where Tesla's owner API has moved an address: each fallback is taken on exactly the reply that
// says the old address is gone, once, and then remembered for the API base by every client that
// shares the Routes.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "fake_transport.h"
#include "fixtures.h"
#include "tesla/client.h"
#include "tesla/internal/owner_api.h"
#include "tesla/routes.h"

namespace tesla {
namespace {

using nlohmann::json;

// FakeTransport answers from the script, so this address is never connected to. It serves as text:
// part of the script_ keys and the base under which Routes keeps what was learnt.
const std::string kApi = "http://127.0.0.1:2";
// The number here must be the same as kVehicle.id: the script is keyed by this text while the
// client is handed the integer. If the two drift apart, the car's requests find no entry and come
// back as 599. The id is also too large for a double to hold exactly, so a detour through floating
// point would show up as a wrong URL.
const std::string kCar = kApi + "/api/1/vehicles/1514029006966957156";
const TeslaVehicle kVehicle{.id = 1514029006966957156u};

// Answers by method and URL; anything unscripted is a 599 so that a stray request shows.
class FallbackTest : public testing::Test {
 protected:
  // The lambda looks in script_ at the moment of a request, not when it is installed, so a test
  // can change the server's behaviour between two calls. It captures the fixture by pointer, and a
  // client made here must not send after the fixture is gone.
  FallbackTest() {
    log_->answer = [this](const HttpRequest& r) -> base::Result<HttpResponse> {
      const auto it = script_.find(r.method + " " + r.url);
      // FakeTransport records a request before it asks for the answer, so an unscripted one still
      // appears in sent() and fails the comparison there.
      if (it == script_.end()) return reply(599, "unscripted");
      return it->second;
    };
  }
  // A second call for the same method and URL replaces the first reply, which is how the tests
  // make an address disappear halfway. The match is on the whole URL with its query, so
  // "?endpoints=charge_state" and "?endpoints=gui_settings" are separate entries.
  void on(const std::string& method, const std::string& url, HttpResponse r) {
    script_[method + " " + url] = std::move(r);
  }
  // Each call builds a new client with a transport of its own, but the transports write to the one
  // log_, so sent() shows the requests of all of them in order. What one client learns reaches
  // another only through the `routes` passed in; nullptr gives a client that shares with none of
  // them.
  TeslaClient client(std::shared_ptr<Routes> routes, std::string apiBase = kApi) {
    Settings settings;
    settings.routes = std::move(routes);
    AuthToken token{
        .AccessToken = "access", .TokenType = "Bearer", .RefreshToken = {}, .Expiry = {}};
    // The auth base has a port of its own, so a request sent there through this transport would
    // stand out in the lists the tests compare.
    auto c = TeslaClient::fromToken(token,
                                    Endpoints{.authBase = "http://127.0.0.1:1", .apiBase = apiBase},
                                    settings, std::make_unique<FakeTransport>(log_));
    // ASSERT_TRUE cannot be used here: it expands to a bare return, and this function has to
    // return a client.
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }
  // "GET http://…/api/1/products" for each request since the last call.
  std::vector<std::string> sent() {
    // Clearing the log is what lets a test check one step at a time. A check that is skipped
    // leaves its requests to be counted by the next one. Call this only while no client is
    // sending, because it does not take the log's mutex.
    std::vector<std::string> out;
    for (const auto& r : log_->requests) out.push_back(r.method + " " + r.url);
    log_->requests.clear();
    return out;
  }

  // Created before the constructor body runs, which stores the answer function in it. The
  // transports hold it too, so it stays valid as long as one of them does.
  std::shared_ptr<FakeLog> log_ = std::make_shared<FakeLog>();
  std::map<std::string, HttpResponse> script_;
};

// Tesla's /products: an energy site (a string id, no vehicle_id) among the real vehicle samples.
std::string products() {
  // The second car is a copy of the first with its identity replaced, so it keeps the remaining
  // fields of a real vehicle entry, vehicle_id among them.
  json car = json::parse(fixture("vehicles.json"))["response"][0];
  json other = car;
  other["id"] = 1514029006966957156u;
  other["id_s"] = "1514029006966957156";
  other["vin"] = "5YJ3E1EA7KF317402";
  other["display_name"] = "Comet";
  // The site's id is a UUID string, so a reader that took each entry's id as an integer before
  // sorting out the sites would fail on the whole list.
  const json site = json::parse(R"({"energy_site_id":2252147638651575,"resource_type":"solar",
      "id":"313dbc37-555c-45b1-83aa-62a4ef9ff7ac","site_name":"Home"})");
  // The site stands between the two cars on purpose for the index checks: the entries at 0 and 2
  // must come out as vehicles 0 and 1. The count of 3 includes the site, so it cannot be taken as
  // the number of vehicles.
  return json{{"response", {car, site, other}}, {"count", 3}}.dump();
}

TEST_F(FallbackTest, TheListMovesToProductsOnceAndIsRemembered) {
  on("GET", kApi + "/api/1/vehicles", reply(412, fixture("error_412_vehicles.json")));
  on("GET", kApi + "/api/1/products", reply(200, products()));
  auto routes = std::make_shared<Routes>();

  // This client is a temporary and is gone after the statement. What the next clients know can
  // therefore come only from `routes`.
  auto first = client(routes).vehicles();
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET " + kApi + "/api/1/vehicles",
                                              "GET " + kApi + "/api/1/products"}));
  // Two of the three entries are vehicles; the energy site is left out without failing the list.
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ((*first)[0].vin, "5YJSA11111111111");
  // This id is above 2^53 and odd, so it would not survive being read as a double.
  EXPECT_EQ((*first)[0].id, 12345678901234567u);
  EXPECT_EQ((*first)[1].display_name, "Comet");
  EXPECT_TRUE(routes->known(kApi).productsList);

  // Another client of the same Routes, and the same client again: straight to /products.
  auto c = client(routes);
  // The old address is still scripted to answer 412, so a client that tried it again would still
  // get its list. Only the two lone /products requests below show that the first call's lesson was
  // used.
  ASSERT_TRUE(c.vehicles().has_value());
  ASSERT_TRUE(c.vehicles().has_value());
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET " + kApi + "/api/1/products",
                                              "GET " + kApi + "/api/1/products"}));

  // Another API base, or a client with Routes of its own, starts from the beginning.
  on("GET", "http://127.0.0.1:3/api/1/vehicles", reply(200, fixture("vehicles.json")));
  // Port 3 has only /vehicles scripted. Had the switch learnt for kApi been applied to this base
  // as well, the request would have gone to /products there and met a 599.
  ASSERT_TRUE(client(routes, "http://127.0.0.1:3").vehicles().has_value());
  // Without the shared Routes the client walks the full path again: /vehicles, the 412, then
  // /products.
  ASSERT_TRUE(client(nullptr).vehicles().has_value());
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET http://127.0.0.1:3/api/1/vehicles",
                                              "GET " + kApi + "/api/1/vehicles",
                                              "GET " + kApi + "/api/1/products"}));
}

// A result that is read when `error` is null, and otherwise fails with that message.
template <class Result>
void expectReadOrFailure(const Result& result, const char* error) {
  // The ASSERT leaves only this helper, not the test that called it, so a table loop goes on with
  // its next row.
  if (error) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, error);
  } else {
    EXPECT_TRUE(result.has_value());
  }
}

TEST_F(FallbackTest, OnlyA412LeadsToProducts) {
  // The 500 row carries the body of the 412 reply. It shows that the status decides on the
  // fallback, not the text about fleetapi.
  const struct {
    HttpResponse reply;
    const char* error;  // nullptr: the list is read
  } cases[] = {
      {reply(200, fixture("vehicles.json")), nullptr},
      {reply(401, fixture("error_401.json")),
       "401 Unauthorized; Tesla said: \"invalid bearer token\""},
      {reply(404, ""), "404 Not Found"},
      {reply(403, fixture("error_403_forbidden.json")),
       "403 Forbidden: Tesla refused the token; the team must link its Tesla account again"},
      {reply(500, fixture("error_412_vehicles.json")),
       "500 Internal Server Error; Tesla said: \"Endpoint is only available on fleetapi. Visit "
       "https://developer.tesla.com/docs for more info\""},
  };
  // A good product list is ready, so a fallback taken by mistake would succeed quietly; the
  // request list in the loop is what catches it.
  on("GET", kApi + "/api/1/products", reply(200, products()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.status);
    on("GET", kApi + "/api/1/vehicles", c.reply);
    // New Routes for each row, or a switch learnt in one row would change the path of the rows
    // after it.
    auto routes = std::make_shared<Routes>();
    auto list = client(routes).vehicles();
    EXPECT_EQ(sent(), std::vector<std::string>{"GET " + kApi + "/api/1/vehicles"});
    expectReadOrFailure(list, c.error);
    EXPECT_FALSE(routes->known(kApi).productsList);
  }
}

TEST_F(FallbackTest, AFailedProductListIsNotRemembered) {
  on("GET", kApi + "/api/1/vehicles", reply(412, fixture("error_412_vehicles.json")));
  // The rows go from a failed status to ever better formed replies: no JSON, no array, an entry
  // that is a number, and last a vehicle that lacks its id. A 200 alone is thus not enough for the
  // switch to be learnt; the list has to be read as well.
  const struct {
    HttpResponse reply;
    const char* error;
  } cases[] = {
      {reply(500, ""), "500 Internal Server Error"},
      {reply(200, "<html>"), "unexpected product list reply: not JSON"},
      {reply(200, R"({"response":null})"), "unexpected product list reply: no response array"},
      {reply(200, R"({"response":[7]})"), "unexpected product list reply: an entry is no object"},
      // A vehicle without an id is still no vehicle.
      {reply(200, R"({"response":[{"vehicle_id":1,"vin":"V"}]})"),
       "unexpected vehicle list reply: a vehicle has no id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    on("GET", kApi + "/api/1/products", c.reply);
    auto routes = std::make_shared<Routes>();
    auto list = client(routes).vehicles();
    ASSERT_FALSE(list.has_value());
    // The error is the one from /products, not the 412 that led there.
    EXPECT_EQ(list.error().message, c.error);
    // One request to each address: the failed fallback is not tried again within the call.
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_FALSE(routes->known(kApi).productsList);
  }
}

TEST_F(FallbackTest, StateGroupsMoveToVehicleDataOnceAndAreRemembered) {
  for (const char* group : {"charge_state", "climate_state", "gui_settings"}) {
    on("GET", kCar + "/data_request/" + group, reply(404, ""));
  }
  on("GET", kCar + "/vehicle_data?endpoints=charge_state",
     reply(200, fixture("vehicle_data.json")));
  on("GET", kCar + "/vehicle_data?endpoints=gui_settings",
     reply(200, fixture("vehicle_data.json")));
  auto routes = std::make_shared<Routes>();

  // The answer has two layers, a result and inside it an optional group, so both are checked
  // before a field is read.
  auto charge = client(routes).chargeState(kVehicle);
  ASSERT_TRUE(charge.has_value() && charge->has_value()) << charge.error().message;
  EXPECT_EQ((*charge)->battery_level, 59);
  EXPECT_EQ(sent(),
            (std::vector<std::string>{"GET " + kCar + "/data_request/charge_state",
                                      "GET " + kCar + "/vehicle_data?endpoints=charge_state"}));
  EXPECT_TRUE(routes->known(kApi).vehicleData);

  // Only charge_state has met a 404 so far, yet the GUI settings go straight to vehicle_data. The
  // switch is held for the API base and covers the groups together, so a group need not fail once
  // itself.
  auto gui = client(routes).guiSettings(kVehicle);
  ASSERT_TRUE(gui.has_value() && gui->has_value());
  EXPECT_EQ((*gui)->gui_temperature_units, "F");
  EXPECT_EQ(sent(),
            std::vector<std::string>{"GET " + kCar + "/vehicle_data?endpoints=gui_settings"});
}

TEST_F(FallbackTest, OnlyA404LeadsToVehicleData) {
  on("GET", kCar + "/vehicle_data?endpoints=charge_state",
     reply(200, fixture("vehicle_data.json")));
  // The 400 row has the same invalid_command that sends openTrunk to its fallback. For a state
  // group it is a plain failure, as only the 404 counts here.
  const struct {
    HttpResponse reply;
    const char* error;  // nullptr: read
  } cases[] = {
      {reply(200, fixture("charge_state.json")), nullptr},
      {reply(408, fixture("error_408.json")),
       "408 Request Timeout: the car is asleep or offline (the bot does not wake it)"},
      {reply(403, fixture("error_403_forbidden.json")),
       "403 Forbidden: Tesla refused the token; the team must link its Tesla account again"},
      {reply(400, R"({"response":null,"error":"invalid_command","error_description":""})"),
       "400 Bad Request; Tesla said: \"invalid_command\""},
      {reply(500, ""), "500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.status);
    on("GET", kCar + "/data_request/charge_state", c.reply);
    auto routes = std::make_shared<Routes>();
    auto state = client(routes).chargeState(kVehicle);
    // A good vehicle_data reply is scripted, so this list, not the result, is what shows a
    // needless second request.
    EXPECT_EQ(sent(), std::vector<std::string>{"GET " + kCar + "/data_request/charge_state"});
    expectReadOrFailure(state, c.error);
    EXPECT_FALSE(routes->known(kApi).vehicleData);
  }

  // A fallback that fails too is not remembered, and its failure is the one told.
  on("GET", kCar + "/data_request/charge_state", reply(404, ""));
  // Replaces the good reply from the start of the test, so that both addresses now fail, with
  // different statuses. The 408 in the message then proves which failure is passed on.
  on("GET", kCar + "/vehicle_data?endpoints=charge_state", reply(408, fixture("error_408.json")));
  auto routes = std::make_shared<Routes>();
  auto asleep = client(routes).chargeState(kVehicle);
  ASSERT_FALSE(asleep.has_value());
  EXPECT_EQ(asleep.error().message,
            "408 Request Timeout: the car is asleep or offline (the bot does not wake it)");
  EXPECT_EQ(sent().size(), 2u);
  EXPECT_FALSE(routes->known(kApi).vehicleData);
}

TEST_F(FallbackTest, TheClimateReportAsksForBothGroupsInOneRequest) {
  // %3B is the encoded semicolon between the two group names. The order of the names and the
  // encoding are part of the script key, so a change to either in the client gives a 599 here.
  const std::string both = "GET " + kCar + "/vehicle_data?endpoints=climate_state%3Bgui_settings";
  on("GET", kCar + "/vehicle_data?endpoints=climate_state%3Bgui_settings",
     reply(200, fixture("vehicle_data.json")));
  // The temperature tells which reply was read: 22.1 comes from vehicle_data.json, while the lone
  // climate_state.json used below gives 27.0.
  auto expectReport = [](TeslaClient::GuiAndClimate read) {
    ASSERT_TRUE(read.gui.has_value() && read.gui->has_value());
    EXPECT_EQ((*read.gui)->gui_temperature_units, "F");
    ASSERT_TRUE(read.climate.has_value() && read.climate->has_value());
    EXPECT_DOUBLE_EQ((*read.climate)->inside_temp, 22.1);
  };

  // The seed-era service: two data requests, the GUI settings first, as two lone reads.
  on("GET", kCar + "/data_request/gui_settings", reply(200, fixture("gui_settings.json")));
  on("GET", kCar + "/data_request/climate_state", reply(200, fixture("climate_state.json")));
  auto seed = client(std::make_shared<Routes>()).guiAndClimate(kVehicle);
  ASSERT_TRUE(seed.climate.has_value() && seed.climate->has_value());
  EXPECT_DOUBLE_EQ((*seed.climate)->inside_temp, 27.0);
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET " + kCar + "/data_request/gui_settings",
                                              "GET " + kCar + "/data_request/climate_state"}));

  // Today's: the first 404 brings both groups in one request; later reports ask for both at once.
  on("GET", kCar + "/data_request/gui_settings", reply(404, ""));
  auto routes = std::make_shared<Routes>();
  // The GUI settings are asked for first, so their 404 is met before a climate request is sent,
  // and the combined request can stand in for both.
  expectReport(client(routes).guiAndClimate(kVehicle));
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET " + kCar + "/data_request/gui_settings", both}));
  expectReport(client(routes).guiAndClimate(kVehicle));
  EXPECT_EQ(sent(), std::vector<std::string>{both});

  // A failure of the one request is the GUI settings'; the climate state is then not read.
  on("GET", kCar + "/vehicle_data?endpoints=climate_state%3Bgui_settings",
     reply(408, fixture("error_408.json")));
  // `routes` has learnt the switch by now, so the combined request is the first one sent. Its 408
  // does not lead back to the old addresses, as the request list at the end confirms.
  auto failed = client(routes).guiAndClimate(kVehicle);
  ASSERT_FALSE(failed.gui.has_value());
  EXPECT_EQ(failed.gui.error().message,
            "408 Request Timeout: the car is asleep or offline (the bot does not wake it)");
  ASSERT_FALSE(failed.climate.has_value());
  // The climate state gets a message of its own, so the same failure is not reported twice.
  EXPECT_EQ(failed.climate.error().message, "the climate state was not read");
  EXPECT_EQ(sent(), std::vector<std::string>{both});
}

TEST_F(FallbackTest, TheTrunkMovesToActuateTrunkOnlyWhenTrunkOpenIsUnknown) {
  const std::string trunkOpen = "POST " + kCar + "/command/trunk_open";
  const std::string actuate = "POST " + kCar + "/command/actuate_trunk";
  on("POST", kCar + "/command/actuate_trunk", reply(200, fixture("command_ok.json")));
  const struct {
    // Names the row in the trace, since the status cannot: three rows are a 400.
    const char* name;
    HttpResponse reply;
    // Stands for two expectations: that actuate_trunk is tried after trunk_open, and that the
    // switch is learnt. In this table they go together because actuate_trunk succeeds.
    bool retried;
    const char* error;  // nullptr: opened
  } cases[] = {
      {"404", reply(404, R"({"response":null,"error":"not_found","error_description":""})"), true,
       nullptr},
      {"the proxy's invalid_command",
       reply(400, R"({"response":null,"error":"invalid_command","error_description":""})"), true,
       nullptr},
      {"opened", reply(200, fixture("command_ok.json")), false, nullptr},
      {"another 400", reply(400, R"({"response":null,"error":"invalid_value"})"), false,
       "400 Bad Request; Tesla said: \"invalid_value\""},
      {"400 without JSON", reply(400, "error occurred while parsing request parameters"), false,
       "400 Bad Request"},
      {"signed only", reply(403, fixture("error_403_command_protocol_2026.json")), false,
       "403 Forbidden: this car takes only signed commands (Tesla Vehicle Command Protocol "
       "required); see the README on the signing proxy"},
      {"asleep", reply(408, fixture("error_408.json")), false,
       "408 Request Timeout: the car is asleep or offline (the bot does not wake it)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    on("POST", kCar + "/command/trunk_open", c.reply);
    auto routes = std::make_shared<Routes>();
    auto opened = client(routes).openTrunk(kVehicle, "front");
    // Copied before sent() empties the log, because the bodies are checked further down and sent()
    // gives only method and URL.
    const auto requests = log_->requests;
    const std::vector<std::string> expected = c.retried
                                                  ? std::vector<std::string>{trunkOpen, actuate}
                                                  : std::vector<std::string>{trunkOpen};
    EXPECT_EQ(sent(), expected);
    // Where there are two requests, both must name the same trunk: the fallback changes the
    // address and leaves the body as it was.
    for (const auto& r : requests) EXPECT_EQ(r.body, R"({"which_trunk":"front"})");
    if (c.error) {
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error().message, c.error);
    } else {
      EXPECT_TRUE(opened.has_value()) << opened.error().message;
    }
    EXPECT_EQ(routes->known(kApi).actuateTrunk, c.retried);
    if (c.retried) {
      // Remembered: the next trunk goes straight to actuate_trunk.
      ASSERT_TRUE(client(routes).openTrunk(kVehicle, "rear").has_value());
      EXPECT_EQ(sent(), std::vector<std::string>{actuate});
    }
  }

  // actuate_trunk refused as well: its failure is told and nothing is remembered.
  on("POST", kCar + "/command/trunk_open", reply(404, ""));
  on("POST", kCar + "/command/actuate_trunk",
     reply(403, fixture("error_403_command_protocol.json")));
  // New Routes, so that the request starts at trunk_open again and meets both refusals.
  auto routes = std::make_shared<Routes>();
  auto refused = client(routes).openTrunk(kVehicle, "rear");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "403 Forbidden: this car takes only signed commands (Tesla Vehicle Command Protocol "
            "required); see the README on the signing proxy");
  EXPECT_EQ(sent(), (std::vector<std::string>{trunkOpen, actuate}));
  EXPECT_FALSE(routes->known(kApi).actuateTrunk);
}

TEST(OwnerFailure, SaysWhatTheRepliesAnOperatorCanActOnMean) {
  // Adds headers to a reply, as reply() has no parameter for them.
  auto with = [](HttpResponse r, Fields headers) {
    r.headers = std::move(headers);
    return r;
  };
  // The replies leave the reason empty, so phrases such as "Forbidden" have to come from
  // ownerFailure. A 403 is told apart by the error in its JSON: the same EXCEEDED_LIMIT text sent
  // as plain text yields the bare status. For a 429 the wait comes from the Retry-After header,
  // whatever its case, or from the body's "Retry in 45363 seconds". Header values that are neither
  // seconds nor a date are left out, so that a token placed there does not reach the message.
  const struct {
    HttpResponse reply;
    const char* text;
  } cases[] = {
      {reply(403, fixture("error_403_command_protocol.json")),
       "403 Forbidden: this car takes only signed commands (Tesla Vehicle Command Protocol "
       "required); see the README on the signing proxy"},
      {reply(403, fixture("error_403_command_protocol_2026.json")),
       "403 Forbidden: this car takes only signed commands (Tesla Vehicle Command Protocol "
       "required); see the README on the signing proxy"},
      {reply(403, fixture("error_403_forbidden.json")),
       "403 Forbidden: Tesla refused the token; the team must link its Tesla account again"},
      {reply(403, R"({"error":"something else"})"),
       "403 Forbidden; Tesla said: \"something else\""},
      {reply(403, "<html>Access Denied</html>"), "403 Forbidden"},
      {reply(408, fixture("error_408.json")),
       "408 Request Timeout: the car is asleep or offline (the bot does not wake it)"},
      {reply(408, fixture("error_408_timeout.json")),
       "408 Request Timeout: the car is asleep or offline (the bot does not wake it)"},
      {with(reply(429, R"({"error":"rate limited"})"), {{"Retry-After", "30"}}),
       "429 Too Many Requests: Tesla limits the requests; Retry-After: 30"},
      {with(reply(429, ""), {{"retry-after", "Wed, 21 Oct 2026 07:28:00 GMT"}}),
       "429 Too Many Requests: Tesla limits the requests; Retry-After: Wed, 21 Oct 2026 07:28:00 "
       "GMT"},
      {reply(429, fixture("error_429.txt")),
       "429 Too Many Requests: Tesla limits the requests; Retry in 45363 seconds"},
      // A value that is neither seconds nor a date is not repeated.
      {with(reply(429, "eyJsecret"), {{"Retry-After", "eyJ.secret/token=="}}),
       "429 Too Many Requests: Tesla limits the requests; no Retry-After given"},
      {with(reply(429, ""), {{"Retry-After", "eyJsecrettoken"}}),
       "429 Too Many Requests: Tesla limits the requests; no Retry-After given"},
      // Tesla pausing an account over its limits: when to ask again only if the reply says so.
      {reply(403, R"({"error":"account disabled: EXCEEDED_LIMIT"})"),
       "403 Forbidden: Tesla has paused the account for exceeding its limits; no Retry-After "
       "given, try again later"},
      {with(reply(403, R"({"response":null,"error":"account disabled: EXCEEDED_LIMIT"})"),
            {{"Retry-After", "900"}}),
       "403 Forbidden: Tesla has paused the account for exceeding its limits; Retry-After: 900"},
      {with(reply(403, R"({"error":"account disabled: EXCEEDED_LIMIT"})"),
            {{"Retry-After", "soon, eyJtoken"}}),
       "403 Forbidden: Tesla has paused the account for exceeding its limits; no Retry-After "
       "given, try again later"},
      {reply(403, "account disabled: EXCEEDED_LIMIT"), "403 Forbidden"},
      {reply(401, fixture("error_401.json")),
       "401 Unauthorized; Tesla said: \"invalid bearer token\""},
      {reply(412, fixture("error_412_vehicles.json")),
       "412 Precondition Failed; Tesla said: \"Endpoint is only available on fleetapi. Visit "
       "https://developer.tesla.com/docs for more info\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    EXPECT_EQ(ownerFailure(c.reply), c.text);
  }
}

TEST(OwnerFailure, SaysWhatAFailureMeansToTheOneWhoAsked) {
  using base::Cause;
  auto with = [](HttpResponse r, Fields headers) {
    r.headers = std::move(headers);
    return r;
  };
  const struct {
    HttpResponse reply;
    Cause cause;
    // The bare wait without the words around it: "30" from a Retry-After header, "45363" from the
    // text of a 429. It is empty when no usable value was given, and the cause stays the same.
    const char* detail;
  } cases[] = {
      {reply(403, fixture("error_403_command_protocol.json")), Cause::signedOnly, ""},
      {reply(403, fixture("error_403_forbidden.json")), Cause::linkRefused, ""},
      {reply(401, fixture("error_401.json")), Cause::linkRefused, ""},
      {reply(403, R"({"error":"something else"})"), Cause::unknown, ""},
      {with(reply(403, R"({"error":"account disabled: EXCEEDED_LIMIT"})"),
            {{"Retry-After", "900"}}),
       Cause::accountPaused, "900"},
      {reply(403, R"({"error":"account disabled: EXCEEDED_LIMIT"})"), Cause::accountPaused, ""},
      {reply(408, fixture("error_408.json")), Cause::carAsleep, ""},
      // The signing proxy's form of the same.
      {reply(500,
             R"({"response":null,"error":"vehicle unavailable: vehicle is offline or asleep"})"),
       Cause::carAsleep, ""},
      {reply(500, R"({"error":"internal"})"), Cause::unknown, ""},
      {with(reply(429, ""), {{"Retry-After", "30"}}), Cause::rateLimited, "30"},
      {reply(429, fixture("error_429.txt")), Cause::rateLimited, "45363"},
      {with(reply(429, ""), {{"Retry-After", "eyJsecrettoken"}}), Cause::rateLimited, ""},
      {reply(412, fixture("error_412_vehicles.json")), Cause::unknown, ""},
  };
  for (const auto& c : cases) {
    // The status is put in front because several rows have an empty body and would look alike in
    // the trace.
    SCOPED_TRACE(std::to_string(c.reply.status) + " " + c.reply.body);
    const base::Error e = ownerError(c.reply);
    // ownerError must not word the failure in its own way: the message stays the one checked in
    // the table above, and cause and detail are added to it.
    EXPECT_EQ(e.message, ownerFailure(c.reply));
    EXPECT_EQ(e.cause, c.cause);
    EXPECT_EQ(e.detail, c.detail);
  }
  // A refusal of the command by the car carries the car's own reason along as the detail.
  EXPECT_EQ(commandRefusalError("not_charging").cause, Cause::carRefused);
  EXPECT_EQ(commandRefusalError("not_charging").detail, "not_charging");
  // This reason is an exception: it gets the same cause as the 403 about signed commands, not
  // carRefused.
  EXPECT_EQ(commandRefusalError("unsigned_cmds_hardlocked").cause, Cause::signedOnly);
}

TEST(Routes, LearntSwitchesStayApartPerBaseAndAcrossThreads) {
  Routes routes;
  // Asking about a base that was never learnt gives a Route with its switches off.
  EXPECT_FALSE(routes.known("https://a").productsList);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // `i` is copied because the loop changes it while the threads run. `routes` is taken by
    // reference and outlives them, since they are joined below.
    threads.emplace_back([&routes, i] {
      const std::string base = "https://host" + std::to_string(i % 2);
      for (int n = 0; n < 200; ++n) {
        // i % 2 picks the host and i % 4 the switch, so that the two vary separately. Threads 0
        // and 4 learn vehicleData for host0, 1 and 5 the same for host1, 2 and 6 actuateTrunk for
        // host0, 3 and 7 the same for host1. Each host thus gets both switches from different
        // threads, and a lost update would leave one of them off.
        routes.learn(base, i % 4 < 2 ? Routes::Switch::vehicleData : Routes::Switch::actuateTrunk);
        (void)routes.known(base);
      }
    });
  }
  // Joined before the checks so that all the learning is done by then; destroying a thread that is
  // still joinable would also end the program.
  for (auto& t : threads) t.join();
  for (const char* base : {"https://host0", "https://host1"}) {
    const Route r = routes.known(base);
    EXPECT_TRUE(r.vehicleData);
    EXPECT_TRUE(r.actuateTrunk);
    // No thread learnt this switch, so it shows that learning one leaves the others alone.
    EXPECT_FALSE(r.productsList);
  }
  EXPECT_FALSE(routes.known("https://host2").vehicleData);
}

}  // namespace
}  // namespace tesla
