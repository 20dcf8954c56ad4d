// Tesla's replies of the wrong shape, and keys absent, null or of the wrong JSON type: a clear
// failure report and no command on an unread value, or a report of what was read, never a value
// made up. (The transport and status faults run against the real binary in the fault matrix.)
#include <regex>

#include "handler_fixture.h"

namespace {

using namespace bottest;

// The paths are written as the fake Tesla server sees them, without a method. All but the first
// are for the car Rocket, so a fault set on one of them leaves requests for the other car alone.
const std::string kVehicles = "/api/1/vehicles";
const std::string kCharge = kRocket + "/data_request/charge_state";
const std::string kClimate = kRocket + "/data_request/climate_state";
const std::string kGui = kRocket + "/data_request/gui_settings";
const std::string kHonk = kRocket + "/command/honk_horn";
const std::string kTrunk = kRocket + "/command/trunk_open";

// These are the opening sentences only; failure() adds the tail with the tracker number. A new
// sentence must also be added to isFailure, or the loop below would expect it without a tail and
// without a log line.
const std::string kListFailure = "There was an error listing vehicles.";
const std::string kChargeFailure = "There was an error getting charge state.";
const std::string kClimateFailure = "There was an error getting your Climate State.";
const std::string kPreferencesFailure = "There was an error getting your preferences.";
const std::string kHonkFailure = "There was an error honking your horn.";

// One answer of the fake server: the method and path it applies to, and the status and raw body it
// gives.
struct Fault {
  std::string method, path;
  int status;
  std::string body;
};

// A JSON string is sent as its bare text, which is how a case can send a body that is empty or not
// JSON at all. Any other value is serialized, so Json::object() is sent as {}.
Fault fault(const std::string& method, const std::string& path, int status, const Json& body) {
  return {method, path, status, body.is_string() ? body.get<std::string>() : body.dump()};
}

bool isFailure(const std::string& reply) {
  return reply == kListFailure || reply == kChargeFailure || reply == kClimateFailure ||
         reply == kPreferencesFailure || reply == kHonkFailure;
}

class TeslaReplies : public HandlerTest {};

// Every case breaks one answer and gives one command, then checks the chat, the log and the
// requests made. Between them they separate three outcomes: an absent or null key reads as empty,
// 0 or false; a key of the wrong type fails the whole read; and a reply with none of the expected
// keys fails too.
TEST_F(TeslaReplies, WrongShapesAndTypes) {
  struct Case {
    std::string fault;
    Fault teslaFault;
    std::string command;
    std::vector<std::string> replies;  // a failure sentence without its tail
  };
  const std::string notJson = "this is not JSON {";
  // In the nested braces, a list made only of pairs that begin with a string becomes a JSON
  // object, and any other list becomes an array. So {1, 2} is an array, and the vehicle lists need
  // one more level of braces to make an array that holds one object.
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
      {"honk_horn: result true, no reason",
       fault("POST", kHonk, 200, {{"response", {{"result", true}}}}),
       "!honk",
       {"I've honked your horn!"}},
      {"honk_horn: result true, reason null",
       fault("POST", kHonk, 200, {{"response", {{"result", true}, {"reason", nullptr}}}}),
       "!honk",
       {"I've honked your horn!"}},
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
      {"charge_state: battery_level a fraction",
       fault("GET", kCharge, 200,
             {{"response", {{"battery_level", 78.9}, {"charging_state", "Charging"}}}}),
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
  // The first group captures the vehicle's id. The bare list request has nothing after vehicles
  // and does not match, so it is left out of the id check.
  const std::regex vehiclePath("[A-Z]+ /api/1/vehicles/([^/]+)(/.*)?");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // Each case starts from a clean state, so tracker numbers begin at 1 again. The faulty answer
    // is set last, just before the command, and the remaining requests keep their usual replies.
    // That is why a climate reply with only inside_temp still shows Fahrenheit: 0 becomes 32.00
    // and 20.5 becomes 68.90.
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
        // A honk failure comes from the command's own reply, so a command request is expected
        // there. The other failures come from reading the list, the state or the preferences,
        // which happens before any command is sent.
        readFailed = readFailed || r != kHonkFailure;
      } else {
        chat.push_back("send: " + r);
      }
    }
    // The lists are compared whole, so a case without replies demands silence. The trunk case
    // relies on this: its unreadable reply must bring neither a chat message nor, by the count
    // below, a log line.
    EXPECT_EQ(chatOut(), chat);
    // One error line per failure, under its tracker; no caught fault.
    Lines logs = logged();
    // The count must be right before the loop indexes the lines, so a mismatch ends the test here.
    ASSERT_EQ(logs.size(), static_cast<std::size_t>(tracker));
    for (int i = 0; i < tracker; ++i) {
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test. The rest of the line varies by case and is printed if the test fails.
      EXPECT_EQ(logs[i].rfind("Error: <tracker " + std::to_string(i + 1) + ">: ", 0), 0u)
          << logs[i];
    }
    for (const std::string& r : teslaRequests()) {
      std::smatch m;
      if (std::regex_match(r, m, vehiclePath)) {
        // Guards against an id taken from a bad reply. With the id "abc" or no id at all, no
        // request may go out for vehicle 0 or any other car that the account does not have.
        EXPECT_TRUE(m[1] == kRocketId || m[1] == kCometId) << "a made-up vehicle: " << r;
      }
      // A failed read decides nothing: no command follows it.
      if (readFailed) {
        EXPECT_EQ(r.find("/command/"), std::string::npos) << r;
      }
    }
  }
}

// A reply is refused before it is parsed when it is over 1 MiB, and parsed with a depth limit, so
// a small or a huge hostile reply costs no more memory than its size: the command's failure
// sentence, and a log line saying why.
TEST_F(TeslaReplies, OversizedAndDeeplyNestedRepliesAreRefused) {
  // Builds valid JSON of a chosen depth, such as [[]] for 2, so that depth is the only thing wrong
  // with it.
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // 65 levels is one over the limit when sent alone, as in the charge_state case. Wrapped in a
  // response object it makes 66.
  const std::string deep = nested(65);
  // The bodies are chosen so that the limit alone decides. The oversized vehicle list is valid
  // JSON with an empty response, padded past the limit, and the honk body is exactly one byte
  // over. In the last case the result is true, yet the command is reported as failed: the two
  // objects around the pad add 2 to its 63 levels, which makes 65.
  struct Case {
    std::string name;
    std::string method, path, body;
    std::string command, failure, error;
  } cases[] = {
      {"vehicle list over 1 MiB", "GET", kVehicles,
       "{\"response\":[],\"pad\":\"" + std::string(tesla::kMaxReplyBytes, 'x') + "\"}", "!list",
       kListFailure, "GET https://owner.test/api/1/vehicles: the reply is over 1048576 bytes"},
      {"honk over 1 MiB", "POST", kHonk, std::string(tesla::kMaxReplyBytes + 1, ' '), "!honk",
       kHonkFailure, "POST https://owner.test" + kHonk + ": the reply is over 1048576 bytes"},
      {"vehicle list nested 65 deep", "GET", kVehicles, "{\"response\":" + deep + "}", "!list",
       kListFailure, "unexpected vehicle list reply: not JSON"},
      {"charge_state nested 65 deep", "GET", kCharge, deep, "!charge", kChargeFailure,
       "unexpected charge_state reply: not a JSON object"},
      {"honk nested 65 deep", "POST", kHonk, "{\"response\":" + deep + "}", "!honk", kHonkFailure,
       "unexpected reply to command honk_horn"},
      {"honk nested 65 deep beside its result", "POST", kHonk,
       "{\"response\":{\"result\":true,\"reason\":\"\",\"pad\":" + nested(63) + "}}", "!honk",
       kHonkFailure, "unexpected reply to command honk_horn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    cannedTesla();
    link();
    // The status is 200, so the failure can come only from the body.
    tesla.answer(c.method, c.path, tesla::reply(200, c.body));
    say(c.command);
    EXPECT_EQ(chatOut(), Lines{"send: " + failure(c.failure)});
    // The log tells what the chat does not. An oversized reply is named with its method, address
    // and limit, while one nested too deep gets the same error as any other unreadable reply.
    EXPECT_EQ(logged(), Lines{"Error: <tracker 1>: " + c.error});
  }
  // 64 levels are read.
  fresh();
  // The two enclosing objects and 62 arrays make exactly 64 levels. With the case of 65 above,
  // this pins the limit from both sides.
  tesla.answer("POST", kHonk,
               tesla::reply(200, "{\"response\":{\"result\":true,\"reason\":\"\",\"pad\":" +
                                     nested(62) + "}}"));
  link();
  say("!honk");
  EXPECT_EQ(chatOut(), Lines{"send: I've honked your horn!"});
  EXPECT_EQ(logged(), Lines{});
}

// Any member can write the team's store: a stored value over 16 KiB is refused before it is
// read, and a stored token is parsed with a depth limit.
TEST_F(TeslaReplies, OversizedAndDeeplyNestedStoredValuesAreRefused) {
  // Both authtok cases give this same sentence in the chat, so only the log line tells a value
  // that is too large from one that cannot be parsed.
  const std::string tokenFailure = "There was an retrieving token from KVStore.";
  // The requests show how far the command got. The token is needed before Tesla can be asked
  // anything, so a bad one leaves the list empty. The start password is read after the vehicle
  // list, so that one request has already been made. The oversized authtok is also invalid JSON,
  // and its error names the size, which shows that the size is checked first.
  struct Case {
    std::string name, key, value, command, failure, error;
    Lines requests;
  } cases[] = {
      {"authtok over 16 KiB",
       "authtok",
       std::string(16 * 1024 + 1, '['),
       "!honk",
       tokenFailure,
       "the stored authtok is 16385 bytes, over the limit of 16384",
       {}},
      {"authtok nested 65 deep",
       "authtok",
       std::string(65, '[') + std::string(65, ']'),
       "!honk",
       tokenFailure,
       "stored token is not valid JSON",
       {}},
      {"startPass over 16 KiB",
       "startPass",
       std::string(16 * 1024 + 1, 'p'),
       "!start",
       "There was an error starting your vehicle.",
       "the stored startPass is 16385 bytes, over the limit of 16384",
       {"GET /api/1/vehicles"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    cannedTesla();
    link();
    // Stored after link(), so that nothing done while setting up the account can replace the value
    // under test.
    chat->put(c.key, c.value);
    say(c.command);
    EXPECT_EQ(chatOut(), Lines{"send: " + failure(c.failure)});
    EXPECT_EQ(logged(), Lines{"Error: <tracker 1>: " + c.error});
    // For startPass this also proves that no start command was sent, since the vehicle list is the
    // only request allowed.
    EXPECT_EQ(teslaRequests(), c.requests);
  }
}

}  // namespace
