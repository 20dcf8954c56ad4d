// Faults of Tesla's side: the transport, the status codes, and replies of the wrong shape.
#include <regex>

#include "matrix.h"
#include "rig.h"

namespace {

using namespace faults;

const std::string kVehicles = "/api/1/vehicles";
const std::string kRocket = "/api/1/vehicles/" + kRocketId;
const std::string kCharge = kRocket + "/data_request/charge_state";
const std::string kClimate = kRocket + "/data_request/climate_state";
const std::string kGui = kRocket + "/data_request/gui_settings";
const std::string kHonk = kRocket + "/command/honk_horn";
const std::string kTrunk = kRocket + "/command/trunk_open";

Json fault(const std::string& method, const std::string& path, int status, const Json& body,
           const std::string& contentType = "") {
  Json f = {{"method", method}, {"path", path}, {"status", status}, {"body", body}};
  if (!contentType.empty()) f["content_type"] = contentType;
  return f;
}

// Every owner-API request for a vehicle names one that the account has: nothing is made up.
void expectOnlyKnownVehicles(Rig& rig) {
  const std::regex vehiclePath("/api/1/vehicles/([^/]+)(/.*)?");
  for (const Json& r : rig.carRequests("/api/1/vehicles/")) {
    std::smatch m;
    const std::string path = r.value("path", "");
    if (!std::regex_match(path, m, vehiclePath)) continue;
    EXPECT_TRUE(m[1] == kRocketId || m[1] == kCometId) << "a request for vehicle " << m[1];
  }
}

TEST(FaultMatrix, TeslaTransport) {
  Rig rig;
  rig.start();
  rig.link(kTeam);
  const std::string asleepFailure = kHonkFailure;
  runRows(
      "tesla transport and status",
      {
          {"owner API: connection refused", "the listing failure sentence; the log says why",
           [] {
             Rig closed;
             const std::string url = "http://127.0.0.1:" + std::to_string(closedLoopbackPort());
             closed.start({{"CORVANE_TESLA_API_URL", url}, {"CORVANE_TESLA_AUTH_URL", url}});
             closed.link(kTeam);
             closed.expectReplies(closed.ask("!honk", 1), {kListFailure}, "connect");
             closed.expectAlive();
           }},
          {"sign-in service: connection refused", "the reminder, then the logging-in failure",
           [] {
             Rig closed;
             const std::string url = "http://127.0.0.1:" + std::to_string(closedLoopbackPort());
             closed.start({{"CORVANE_TESLA_API_URL", url}, {"CORVANE_TESLA_AUTH_URL", url}});
             closed.expectReplies(closed.ask("!auth owner@example.com " + kPassword, 2),
                                  {kReminder, kLoginFailure});
             EXPECT_EQ(closed.keybase.kvGet(kTeam, "authtok"), "");
             closed.expectAlive();
           }},
          {"owner API: a request hangs 3 s",
           "only that command waits; another is answered meanwhile, then it is answered",
           [&] {
             rig.teslaClear();
             rig.teslaFault(
                 {{"method", "POST"}, {"path", kHonk}, {"delay_ms", 3000}, {"times", 1}});
             const auto started = std::chrono::steady_clock::now();
             const auto slow = rig.say("!honk");
             const auto quick = rig.say("!flash");
             EXPECT_EQ(rig.replies(quick.conv, 1, 0ms),
                       std::vector<std::string>{"I've flashed your lights!"});
             EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
             EXPECT_TRUE(rig.keybase.sentBodies(slow.conv).empty());
             EXPECT_EQ(rig.replies(slow.conv, 1),
                       std::vector<std::string>{"I've honked your horn!"});
             EXPECT_GE(std::chrono::steady_clock::now() - started, 2900ms);
           }},
          {"owner API: 401 for a revoked token", "the listing failure sentence, logged with 401",
           [&] {
             rig.teslaClear();
             rig.link("revoked.team", "revoked-access", "");
             rig.expectReplies(rig.ask("!honk", 1, "revoked.team"), {kListFailure}, "401");
           }},
          {"401 and the refresh refused (expired token)",
           "the listing failure sentence; no owner-API call without a token",
           [&] {
             rig.teslaClear();
             rig.link("expired.team", "stale-access", "owner-refresh", "2020-01-01T00:00:00Z");
             rig.teslaFault(
                 fault("POST", "/oauth2/v3/token", 401,
                       {{"error", "login_required"}, {"error_description", "Login required"}}));
             rig.expectReplies(rig.ask("!honk", 1, "expired.team"), {kListFailure}, "401");
             EXPECT_TRUE(rig.carRequests("/api/1/").empty()) << "called with a stale token";
           }},
          {"owner API 401 and the token endpoint down", "the listing failure sentence",
           [&] {
             rig.teslaClear();
             rig.teslaFault(fault("GET", kVehicles, 401, {{"error", "invalid bearer token"}}));
             rig.teslaFault(
                 fault("POST", "/oauth2/v3/token", 503, "<html>down</html>", "text/html"));
             rig.expectReplies(rig.ask("!list", 1), {kListFailure}, "401");
           }},
          {"408: the car is asleep", "the command's own failure sentences, logged with 408",
           [&] {
             rig.teslaClear();
             rig.tesla->post("/sim/vehicle",
                             {{"id", 1514029006966957156ULL}, {"patch", {{"state", "asleep"}}}});
             rig.expectReplies(rig.ask("!honk", 1), {asleepFailure}, "408");
             rig.expectReplies(rig.ask("!charge", 1), {kChargeFailure}, "408");
             rig.expectReplies(rig.ask("!temp", 1), {kPreferencesFailure}, "408");
             EXPECT_TRUE(rig.carRequests("/wake_up").empty()) << "a sleeping car is not woken";
             rig.tesla->post("/sim/vehicle",
                             {{"id", 1514029006966957156ULL}, {"patch", {{"state", "online"}}}});
           }},
          {"429 too many requests", "the failure sentences, logged with 429",
           [&] {
             rig.teslaClear();
             Json f = fault("GET", kVehicles, 429, {{"error", "rate limited"}});
             f["headers"] = {{"Retry-After", "30"}};
             f["times"] = 1;
             rig.teslaFault(f);
             rig.expectReplies(rig.ask("!list", 1), {kListFailure}, "429");
             rig.teslaFault(fault("POST", kHonk, 429, ""));
             rig.expectReplies(rig.ask("!honk", 1), {kHonkFailure}, "429");
             EXPECT_EQ(rig.carRequests("/command/honk_horn").size(), 1u) << "nothing is retried";
           }},
          {"500 with an HTML body", "the failure sentences, logged with 500",
           [&] {
             rig.teslaClear();
             const std::string html = "<html><body><h1>Internal Server Error</h1></body></html>";
             rig.teslaFault(fault("GET", kVehicles, 500, html, "text/html"));
             rig.expectReplies(rig.ask("!list", 1), {kListFailure}, "500");
             rig.teslaClear();
             rig.teslaFault(fault("GET", kCharge, 500, html, "text/html"));
             rig.expectReplies(rig.ask("!charge", 1), {kChargeFailure}, "500");
             EXPECT_TRUE(rig.carRequests("/command/").empty());
           }},
          {"sign-in: token endpoint 500 while linking",
           "the reminder, the logging-in failure, nothing stored",
           [&] {
             rig.teslaClear();
             rig.teslaFault(
                 fault("POST", "/oauth2/v3/token", 500, "<html>oops</html>", "text/html"));
             rig.expectReplies(rig.ask("!auth owner@example.com " + kPassword, 2, "signin.team"),
                               {kReminder, kLoginFailure});
             EXPECT_EQ(rig.keybase.kvGet("signin.team", "authtok"), "");
           }},
          {"a 17 MB vehicle list", "the listing failure sentence, memory bounded",
           [&] {
             rig.teslaClear();
             std::string big = R"({"response":[],"padding":")" + std::string(17 << 20, 'x') + "\"}";
             rig.teslaFault(fault("GET", kVehicles, 200, big));
             rig.expectReplies(rig.ask("!list", 1), {kListFailure});
             EXPECT_LT(harness::residentKiB(rig.bot->pid()), 200 * 1024);
           }},
          {"after all of them", "the bot still runs",
           [&] {
             rig.teslaClear();
             EXPECT_EQ(rig.ask("!honk", 1), std::vector<std::string>{"I've honked your horn!"});
             rig.expectAlive();
           }},
      });
}

TEST(FaultMatrix, TeslaReplies) {
  Rig rig;
  rig.start();
  rig.link(kTeam);

  struct Case {
    std::string fault;
    Json teslaFault;
    std::string command;
    std::vector<std::string> replies;
  };
  const std::string notJson = "this is not JSON {";
  const std::vector<Case> cases = {
      // Bodies that are not JSON.
      {"vehicle list: 200, not JSON",
       fault("GET", kVehicles, 200, notJson),
       "!list",
       {kListFailure}},
      {"charge_state: 200, not JSON",
       fault("GET", kCharge, 200, notJson),
       "!charge",
       {kChargeFailure}},
      {"climate_state: 200, not JSON",
       fault("GET", kClimate, 200, notJson),
       "!temp",
       {kClimateFailure}},
      {"gui_settings: 200, not JSON",
       fault("GET", kGui, 200, notJson),
       "!temp",
       {kPreferencesFailure}},
      {"honk_horn: 200, not JSON", fault("POST", kHonk, 200, notJson), "!honk", {kHonkFailure}},
      {"trunk_open: 200, not JSON", fault("POST", kTrunk, 200, notJson), "!trunk rear", {}},
      {"honk_horn: 200, empty body",
       fault("POST", kHonk, 200, ""),
       "!honk",
       {"I've honked your horn!"}},
      // JSON of the wrong shape.
      {"vehicle list: response an object",
       fault("GET", kVehicles, 200, {{"response", Json::object()}}),
       "!list",
       {kListFailure}},
      {"vehicle list: response null",
       fault("GET", kVehicles, 200, {{"response", nullptr}}),
       "!list",
       {kListFailure}},
      {"vehicle list: entries are numbers",
       fault("GET", kVehicles, 200, {{"response", {1, 2}}}),
       "!honk",
       {kListFailure}},
      {"vehicle list: no response",
       fault("GET", kVehicles, 200, {{"count", 1}}),
       "!list",
       {kListFailure}},
      {"vehicle list: a top-level array",
       fault("GET", kVehicles, 200, Json::array()),
       "!list",
       {kListFailure}},
      {"charge_state: response null",
       fault("GET", kCharge, 200, {{"response", nullptr}}),
       "!charge",
       {kChargeFailure}},
      {"charge_state: response empty",
       fault("GET", kCharge, 200, {{"response", Json::object()}}),
       "!startcharge",
       {kChargeFailure}},
      {"charge_state: response an array",
       fault("GET", kCharge, 200, {{"response", Json::array()}}),
       "!charge",
       {kChargeFailure}},
      {"charge_state: an error beside the response",
       fault("GET", kCharge, 200, {{"response", nullptr}, {"error", "vehicle unavailable"}}),
       "!charge",
       {kChargeFailure}},
      {"climate_state: unrelated keys only",
       fault("GET", kClimate, 200, {{"response", {{"timestamp", 1}}}}),
       "!temp",
       {kClimateFailure}},
      {"gui_settings: response null",
       fault("GET", kGui, 200, {{"response", nullptr}}),
       "!climate",
       {kPreferencesFailure}},
      {"honk_horn: response a string",
       fault("POST", kHonk, 200, {{"response", "ok"}}),
       "!honk",
       {kHonkFailure}},
      {"honk_horn: result a string",
       fault("POST", kHonk, 200, {{"response", {{"result", "true"}, {"reason", ""}}}}),
       "!honk",
       {kHonkFailure}},
      {"honk_horn: an empty object",
       fault("POST", kHonk, 200, Json::object()),
       "!honk",
       {kHonkFailure}},
      // Absent and null keys read as empty, 0 or false.
      {"charge_state: one key only",
       fault("GET", kCharge, 200, {{"response", {{"battery_level", 55}}}}),
       "!charge",
       {"Status for Rocket: ```\nCurrent Charge: 55 (0mi)\nCharging State: \nTime to full: 0min\n"
        "Connected Cable: ```\n"}},
      {"charge_state: null keys",
       fault("GET", kCharge, 200,
             {{"response",
               {{"battery_level", nullptr},
                {"battery_range", 12.5},
                {"charging_state", nullptr},
                {"fast_charger_present", nullptr},
                {"charge_port_door_open", nullptr}}}}),
       "!charge",
       {"Status for Rocket: ```\nCurrent Charge: 0 (12.5mi)\nCharging State: \nTime to full: 0min\n"
        "Connected Cable: ```\n"}},
      {"climate_state: only inside_temp",
       fault("GET", kClimate, 200, {{"response", {{"inside_temp", 20.5}}}}),
       "!temp",
       {"Your climate off but set to 32.00, current temp is 68.90 inside Rocket"}},
      {"gui_settings: units null",
       fault("GET", kGui, 200,
             {{"response", {{"gui_temperature_units", nullptr}, {"gui_distance_units", "mi/hr"}}}}),
       "!temp",
       {"Your climate off but set to 22.00, current temp is 20.50 inside Rocket"}},
      {"vehicle list: vin and display_name null",
       fault("GET", kVehicles, 200,
             {{"response",
               {{{"id", 1514029006966957156ULL}, {"vin", nullptr}, {"display_name", nullptr}}}}}),
       "!list",
       {"Detected vehicles for account: ```VIN: \nName: \n\n```"}},
      // Keys of the wrong JSON type: bad input, so a clear failure and no value made up.
      {"charge_state: battery_level a string",
       fault("GET", kCharge, 200,
             {{"response", {{"battery_level", "80"}, {"charging_state", "Charging"}}}}),
       "!charge",
       {kChargeFailure}},
      {"charge_state: charging_state a number",
       fault("GET", kCharge, 200, {{"response", {{"battery_level", 80}, {"charging_state", 3}}}}),
       "!startcharge",
       {kChargeFailure}},
      {"climate_state: driver_temp_setting a string",
       fault("GET", kClimate, 200,
             {{"response",
               {{"driver_temp_setting", "22"}, {"inside_temp", 20.5}, {"is_climate_on", false}}}}),
       "!temp",
       {kClimateFailure}},
      {"climate_state: is_climate_on a string",
       fault("GET", kClimate, 200,
             {{"response",
               {{"driver_temp_setting", 22.0}, {"inside_temp", 20.5}, {"is_climate_on", "true"}}}}),
       "!temp",
       {kClimateFailure}},
      {"gui_settings: units a number",
       fault("GET", kGui, 200, {{"response", {{"gui_temperature_units", 1}}}}),
       "!temp",
       {kPreferencesFailure}},
      {"vehicle list: vin a number",
       fault("GET", kVehicles, 200,
             {{"response",
               {{{"id", 1514029006966957156ULL}, {"vin", 5}, {"display_name", "Rocket"}}}}}),
       "!list",
       {kListFailure}},
      {"vehicle list: display_name a boolean",
       fault("GET", kVehicles, 200,
             {{"response",
               {{{"id", 1514029006966957156ULL},
                 {"vin", "5YJSA1CN5CFP01657"},
                 {"display_name", false}}}}}),
       "!list",
       {kListFailure}},
      {"vehicle list: id a word",
       fault("GET", kVehicles, 200,
             {{"response",
               {{{"id", "abc"}, {"vin", "5YJSA1CN5CFP01657"}, {"display_name", "Rocket"}}}}}),
       "!honk",
       {kListFailure}},
      {"vehicle list: no id",
       fault("GET", kVehicles, 200,
             {{"response", {{{"vin", "5YJSA1CN5CFP01657"}, {"display_name", "Rocket"}}}}}),
       "!honk",
       {kListFailure}},
  };
  std::vector<Row> rows;
  for (const Case& c : cases) {
    std::string outcome = c.replies.empty() ? "no reply" : "";
    for (const std::string& r : c.replies) {
      outcome += (outcome.empty() ? "\"" : " + \"") + r.substr(0, 60) + "\"";
    }
    rows.push_back(
        {c.fault, outcome + "; no made-up vehicle, no command on an unread value", [&rig, c] {
           rig.teslaClear();
           rig.teslaFault(c.teslaFault);
           // A reply the bot would send comes within a second here; 8 s leaves room for a slow
           // machine.
           rig.expectReplies(rig.ask(c.command, c.replies.size(), kTeam, 8s), c.replies);
           expectOnlyKnownVehicles(rig);
           // A failed read decides nothing: no command follows it.
           for (const std::string& r : c.replies) {
             if (r == kListFailure || r == kChargeFailure || r == kClimateFailure ||
                 r == kPreferencesFailure) {
               EXPECT_TRUE(rig.carRequests("/command/").empty()) << "a command after a failed read";
             }
           }
         }});
  }
  rows.push_back({"after all of them", "the bot still runs", [&] {
                    rig.teslaClear();
                    EXPECT_EQ(rig.ask("!honk", 1),
                              std::vector<std::string>{"I've honked your horn!"});
                    rig.expectAlive();
                  }});
  runRows("tesla replies", rows);
}

}  // namespace
