// Tesla's replies of the wrong shape, and keys absent, null or of the wrong JSON type: a clear
// failure report and no command on an unread value, or a report of what was read, never a value
// made up. (The transport and status faults run against the real binary in the fault matrix.)
#include <regex>

#include "handler_fixture.h"

namespace {

using namespace bottest;

const std::string kVehicles = "/api/1/vehicles";
const std::string kCharge = kRocket + "/data_request/charge_state";
const std::string kClimate = kRocket + "/data_request/climate_state";
const std::string kGui = kRocket + "/data_request/gui_settings";
const std::string kHonk = kRocket + "/command/honk_horn";
const std::string kTrunk = kRocket + "/command/trunk_open";

const std::string kListFailure = "There was an error listing vehicles.";
const std::string kChargeFailure = "There was an error getting charge state.";
const std::string kClimateFailure = "There was an error getting your Climate State.";
const std::string kPreferencesFailure = "There was an error getting your preferences.";
const std::string kHonkFailure = "There was an error honking your horn.";

struct Fault {
  std::string method, path;
  int status;
  std::string body;
};

Fault fault(const std::string& method, const std::string& path, int status, const Json& body) {
  return {method, path, status, body.is_string() ? body.get<std::string>() : body.dump()};
}

bool isFailure(const std::string& reply) {
  return reply == kListFailure || reply == kChargeFailure || reply == kClimateFailure ||
         reply == kPreferencesFailure || reply == kHonkFailure;
}

class TeslaReplies : public HandlerTest {};

TEST_F(TeslaReplies, WrongShapesAndTypes) {
  struct Case {
    std::string fault;
    Fault teslaFault;
    std::string command;
    std::vector<std::string> replies;  // a failure sentence without its tail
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
  const std::regex vehiclePath("[A-Z]+ /api/1/vehicles/([^/]+)(/.*)?");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    fresh();
    cannedTesla();
    link();
    const Fault& f = c.teslaFault;
    tesla.answer(f.method, f.path, tesla::reply(f.status, f.body));
    say(c.command);
    Lines chat, log;
    int tracker = 0;
    bool readFailed = false;
    for (const std::string& r : c.replies) {
      if (isFailure(r)) {
        chat.push_back("send: " + failure(r, ++tracker));
        readFailed = readFailed || r != kHonkFailure;
      } else {
        chat.push_back("send: " + r);
      }
    }
    EXPECT_EQ(chatOut(), chat);
    // One error line per failure, under its tracker; no caught fault.
    Lines logs = logged();
    ASSERT_EQ(logs.size(), static_cast<std::size_t>(tracker));
    for (int i = 0; i < tracker; ++i) {
      EXPECT_EQ(logs[i].rfind("Error: <tracker " + std::to_string(i + 1) + ">: ", 0), 0u)
          << logs[i];
    }
    for (const std::string& r : teslaRequests()) {
      std::smatch m;
      if (std::regex_match(r, m, vehiclePath)) {
        EXPECT_TRUE(m[1] == kRocketId || m[1] == kCometId) << "a made-up vehicle: " << r;
      }
      // A failed read decides nothing: no command follows it.
      if (readFailed) {
        EXPECT_EQ(r.find("/command/"), std::string::npos) << r;
      }
    }
  }
}

}  // namespace
