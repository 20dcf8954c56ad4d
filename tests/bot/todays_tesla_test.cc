// The bot against Tesla's owner API as it answers today: the fallbacks found once and used by
// every later command, and failure log lines that tell the operator what to do. The user's
// sentences are those of every other failure.
#include "handler_fixture.h"
#include "tesla/routes.h"

namespace {

using namespace bottest;

// Two rows share this text: the 403 bodies of 2023 and 2026 word the refusal differently but must
// lead to one log line. Status 403 alone does not decide it, since kRefusedTokenLine is expected
// for a 403 too; the body does.
const std::string kSignedOnlyLine =
    "403 Forbidden: this car takes only signed commands (Tesla Vehicle Command Protocol "
    "required); see the README on the signing proxy";
const std::string kRefusedTokenLine =
    "403 Forbidden: Tesla refused the token; the team must link its Tesla account again";
const std::string kAsleepLine =
    "408 Request Timeout: the car is asleep or offline (the bot does not wake it)";

class OperatorLines : public HandlerTest {};

// A row replaces one reply, sends one message and compares two texts: the sentence in the chat and
// the line in the log. The failing request may be the listing itself or a later one, such as the
// POST of "!honk", which comes after a listing that succeeds.
TEST_F(OperatorLines, TellWhatTheReplyMeans) {
  tesla::HttpResponse limited = tesla::reply(429, R"({"error":"rate limited"})");
  // The wait is taken from two places. This reply carries it as a header and is logged as
  // "Retry-After: 120"; the plain text row has no such header, and its "Retry in 45363 seconds"
  // can only come from the body.
  limited.headers = {{"Retry-After", "120"}};
  const struct {
    const char* name;
    std::string text;
    // The one route whose answer is replaced; requests to other paths keep their canned replies.
    std::string method, path;
    tesla::HttpResponse reply;
    std::string sentence;
    // The part after the tracker prefix. It differs between rows even where the chat sentence has
    // the same form.
    std::string logged;
  } cases[] = {
      {"an unsigned command to a car that takes only signed ones", "!honk", "POST",
       kRocket + "/command/honk_horn",
       tesla::reply(403, teslaFixture("error_403_command_protocol_2026.json")),
       "There was an error honking your horn.", kSignedOnlyLine},
      {"the same in its 2023 wording, to a climate command", "!climate on", "POST",
       kRocket + "/command/auto_conditioning_start",
       tesla::reply(403, teslaFixture("error_403_command_protocol.json")),
       "There was an error starting your Climate.", kSignedOnlyLine},
      {"a token Tesla refuses", "!list", "GET", "/api/1/vehicles",
       tesla::reply(403, teslaFixture("error_403_forbidden.json")),
       "There was an error listing vehicles.", kRefusedTokenLine},
      {"too many requests", "!charge", "GET", kRocket + "/data_request/charge_state", limited,
       "There was an error getting charge state.",
       "429 Too Many Requests: Tesla limits the requests; Retry-After: 120"},
      {"too many requests, the owner API's plain text", "!lock", "POST",
       kRocket + "/command/door_lock", tesla::reply(429, teslaFixture("error_429.txt")),
       "There was an error locking your doors.",
       "429 Too Many Requests: Tesla limits the requests; Retry in 45363 seconds"},
      {"an asleep car", "!temp", "GET", kRocket + "/data_request/gui_settings",
       tesla::reply(408, teslaFixture("error_408.json")),
       "There was an error getting your preferences.", kAsleepLine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the reply set by the previous row. The "!list" row makes the listing fail with 403;
    // were that kept, "!charge" would stop at the listing and never reach its 429.
    cannedTesla();
    // Restarts the tracker count, so that each row can expect <tracker 1>. It also drops the link,
    // so link() has to come after it.
    fresh();
    link();
    // Must follow cannedTesla(), which would otherwise put the canned reply back over this one.
    tesla.answer(c.method, c.path, c.reply);
    say(c.text);
    EXPECT_EQ(chatOut(), Lines{"send: " + failure(c.sentence)});
    EXPECT_EQ(logged(), Lines{"Error: <tracker 1>: " + c.logged});
    (void)teslaRequests();
  }
}

// In Fleet mode through a signing proxy: the proxy's own words reach the log line, escaped and
// bounded, and its 500 for a car that does not answer is logged as the car asleep.
TEST_F(OperatorLines, QuoteWhatTeslaAndTheProxySaid) {
  const std::string kHonk = "/api/1/vehicles/5YJSA1CN5CFP01657/command/honk_horn";
  auto proxy = [](int status, const std::string& error) {
    return tesla::reply(
        status, Json{{"response", nullptr}, {"error", error}, {"error_description", ""}}.dump());
  };
  const struct {
    const char* name;
    std::string method, path;
    tesla::HttpResponse reply;
    std::string sentence;
    std::string logged;
  } cases[] = {
      {"the car does not answer the proxy", "POST", kHonk,
       proxy(500, "vehicle unavailable: vehicle is offline or asleep"),
       "There was an error honking your horn.",
       "500 Internal Server Error: the car is asleep or offline (the bot does not wake it)"},
      {"the car does not know the proxy's key", "POST", kHonk,
       proxy(500, "vehicle rejected request: your public key has not been paired with the vehicle"),
       "There was an error honking your horn.",
       "500 Internal Server Error; Tesla said: \"vehicle rejected request: your public key has "
       "not been paired with the vehicle\""},
      {"a line break and a token in the proxy's words", "GET", "/api/1/vehicles",
       proxy(403, "bad token eyJhbGciOiJFUzI1NiJ9.eyJzdWIiOiIxMjMifQ.c2lnbmF0dXJl\nError: forged"),
       "There was an error listing vehicles.",
       "403 Forbidden; Tesla said: \"bad token *****\\x0aError: forged\""},
      {"Fleet's token host refusing a spent refresh token", "POST", "/oauth2/v3/token",
       tesla::reply(401, R"({"error":"login_required","error_description":"The refresh_token is )"
                         R"(invalid"})"),
       "There was an error listing vehicles.",
       "renewing the Tesla access token: Tesla token request failed: 401 Unauthorized "
       "(login_required); Tesla said: \"The refresh_token is invalid\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cannedTesla();
    fresh();
    context.settings.tesla.fleet.on = true;
    context.settings.tesla.fleet.clientId = "family-app";
    context.settings.tesla.fleet.tokenUrl = "https://fleet-auth.test/oauth2/v3/token";
    context.settings.renewals = std::make_shared<bot::TokenRenewals>();
    if (c.path == "/oauth2/v3/token") {
      link("stale-access", "NA_spent", "2020-01-01T00:00:00Z");
    } else {
      link();
    }
    tesla.answer(c.method, c.path, c.reply);
    say("!" + std::string(c.method == "POST" && c.path == kHonk ? "honk" : "list"));
    EXPECT_EQ(chatOut(), Lines{"send: " + failure(c.sentence)});
    EXPECT_EQ(logged(), Lines{"Error: <tracker 1>: " + c.logged});
    (void)teslaRequests();
  }
}

// Clients that share one tesla::Routes, as the bot's own factory makes them.
class TodaysTesla : public HandlerTest {
 protected:
  TodaysTesla() {
    context.settings.teslaClient = [this, routes = std::make_shared<tesla::Routes>()](
                                       std::optional<tesla::AuthToken> token,
                                       const tesla::Endpoints& endpoints) {
      tesla::Settings s;
      s.routes = routes;
      return tesla::TeslaClient::fromToken(std::move(token), endpoints, s, tesla.transport());
    };
    Json products = vehicleList({{1514029006966957156ULL, "5YJSA1CN5CFP01657", "Rocket"},
                                 {3744071296011844208ULL, "5YJ3E1EA7KF317402", "Comet"}});
    products["response"].insert(products["response"].begin() + 1,
                                Json::parse(R"({"energy_site_id":2252147638651575,
        "resource_type":"solar","id":"313dbc37-555c-45b1-83aa-62a4ef9ff7ac"})"));
    products["count"] = 3;
    tesla.answer("GET", "/api/1/vehicles", 412, teslaFixtureJson("error_412_vehicles.json"));
    tesla.answer("GET", "/api/1/products", 200, products);
    const std::string gone = R"({"response":null,"error":"not_found","error_description":""})";
    for (const char* group : {"charge_state", "climate_state", "gui_settings"}) {
      tesla.answer("GET", kRocket + "/data_request/" + group, tesla::reply(404, gone));
    }
    Json data = teslaFixtureJson("vehicle_data.json");
    data["response"]["charge_state"] = rocketCharge()["response"];
    data["response"]["climate_state"] = rocketClimate()["response"];
    data["response"]["gui_settings"] = guiSettings("F")["response"];
    tesla.answer("GET", kRocket + "/vehicle_data", 200, data);
    tesla.answer("POST", kRocket + "/command/trunk_open", tesla::reply(404, gone));
    link();
  }
};

// The steps build on each other and cannot be reordered: each pair shows the detour at the first
// use and the direct way at the second. teslaRequests() hands over only what was sent since its
// last call.
TEST_F(TodaysTesla, EachFallbackOnceThenStraightToWhereTeslaAnswers) {
  const std::string products = "GET /api/1/products";
  say("!cars");
  EXPECT_EQ(chatOut(), Lines{"send: Detected vehicles for account: ```VIN: 5YJSA1CN5CFP01657\n"
                             "Name: Rocket\n\nVIN: 5YJ3E1EA7KF317402\nName: Comet\n\n```"});
  EXPECT_EQ(teslaRequests(), (Lines{"GET /api/1/vehicles", products}));
  say("!cars");
  EXPECT_EQ(teslaRequests(), Lines{products});
  (void)chatOut();

  say("!temp");
  EXPECT_EQ(chatOut(), Lines{"send: Your climate off but set to 71.60, current temp is 68.90 "
                             "inside Rocket"});
  // The old address is tried for gui_settings alone. After its 404, both groups come in a single
  // vehicle_data request; %3B is the encoded semicolon between them.
  EXPECT_EQ(teslaRequests(),
            (Lines{products, "GET " + kRocket + "/data_request/gui_settings",
                   "GET " + kRocket + "/vehicle_data?endpoints=climate_state%3Bgui_settings"}));
  say("!temp");
  (void)chatOut();
  EXPECT_EQ(
      teslaRequests(),
      (Lines{products, "GET " + kRocket + "/vehicle_data?endpoints=climate_state%3Bgui_settings"}));

  say("!charge");
  EXPECT_EQ(chatOut(), Lines{"send: Status for Rocket: ```\nCurrent Charge: 78 (197.95mi)\n"
                             "Charging State: Stopped\nTime to full: 95min\n"
                             "Connected Cable: SAE```\nThe charge port is open. "});
  // The first "!charge" already goes straight to vehicle_data, because "!temp" found that fallback
  // for all groups.
  EXPECT_EQ(teslaRequests(),
            (Lines{products, "GET " + kRocket + "/vehicle_data?endpoints=charge_state"}));

  say("!trunk rear");
  EXPECT_EQ(chatOut(), Lines{});
  // After the 404 the same body is sent again to actuate_trunk. The user sees nothing of the
  // detour, as a trunk command that works is silent.
  EXPECT_EQ(teslaRequests(),
            (Lines{products, "POST " + kRocket + "/command/trunk_open {\"which_trunk\":\"rear\"}",
                   "POST " + kRocket + "/command/actuate_trunk {\"which_trunk\":\"rear\"}"}));
  say("!trunk front");
  EXPECT_EQ(
      teslaRequests(),
      (Lines{products, "POST " + kRocket + "/command/actuate_trunk {\"which_trunk\":\"front\"}"}));
  EXPECT_EQ(chatOut(), Lines{});
  // Read once at the end, this covers the whole session: none of the fallbacks may be logged as an
  // error.
  EXPECT_EQ(logged(), Lines{});
}

}  // namespace
