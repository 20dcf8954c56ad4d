// The simulated owner API: bearer tokens, the vehicle list, state reads and commands.
#include <gtest/gtest.h>

#include "tests/sim/tesla/test_support.h"

namespace simtest {
namespace {

// Drives the simulated owner API as a client would and checks tokens, the vehicle list, state
// reads, commands and waking. Each test has a new simulator loaded with the shared scenario, so
// changes made by commands do not reach other tests. Reads go through get and commands through
// command, which check the HTTP status and return parsed JSON; tests call apiGet or apiPost
// directly where the raw text, another token or a failure status matters. Commands are judged in
// two steps, first by their reply and then by reading the state group they should have changed.
const std::string kBig = "/api/1/vehicles/" + std::to_string(kBigId);
const std::string kSecond = "/api/1/vehicles/" + std::to_string(kSecondId);
const std::string kSleepy = "/api/1/vehicles/" + std::to_string(kSleepyId);

class TeslaSimOwnerApi : public ::testing::Test {
 protected:
  harness::TeslaSim sim{harness::ScenarioText{kScenario}};
  std::unique_ptr<httplib::Client> client = clientFor(sim);

  // The status parameter lets the same helper check expected failures, whose bodies are JSON as
  // well.
  Json get(const std::string& path, int status = 200) {
    auto r = apiGet(*client, path, "live-token");
    EXPECT_TRUE(r);
    if (!r) return {};
    EXPECT_EQ(r->status, status) << path << ": " << r->body;
    return parseJson(r->body);
  }
  // The name is joined to the path as it is, so a caller may add a query to it, as the remote
  // start tests do. The 200 checked here does not mean that the car obeyed; that is in result,
  // which is left to the caller.
  Json command(const std::string& vehicle, const std::string& name, const std::string& body = "") {
    auto r = apiPost(*client, vehicle + "/command/" + name, "live-token", body);
    EXPECT_TRUE(r);
    if (!r) return {};
    EXPECT_EQ(r->status, 200) << name << ": " << r->body;
    return parseJson(r->body);
  }
};

TEST_F(TeslaSimOwnerApi, BearerTokenIsRequired) {
  struct Case {
    const char* name;
    httplib::Headers headers;
  };
  // The row with the other scheme carries a valid token, so nothing but the scheme can be the
  // reason for its 401.
  const Case cases[] = {
      {"no header", {}},
      {"unknown token", {{"Authorization", "Bearer nope"}}},
      {"expired token", {{"Authorization", "Bearer expired-token"}}},
      {"other scheme", {{"Authorization", "Basic live-token"}}},
      {"empty token", {{"Authorization", "Bearer "}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& path :
         {std::string("/api/1/vehicles"), kBig + "/data_request/charge_state"}) {
      auto r = client->Get(path, c.headers);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 401);
      // The body is the same in all the cases, so a client cannot tell an expired token from an
      // unknown one.
      EXPECT_EQ(r->body, R"({"error":"invalid bearer token"})");
    }
    auto post = client->Post(kBig + "/command/honk_horn", c.headers, "", "application/json");
    EXPECT_EQ(post->status, 401);
  }
  // The scheme name is matched without regard to case.
  EXPECT_EQ(client->Get("/api/1/vehicles", {{"Authorization", "bearer live-token"}})->status, 200);
}

TEST_F(TeslaSimOwnerApi, VehicleListKeepsOrderAndLargeIdsExactly) {
  auto r = apiGet(*client, "/api/1/vehicles", "live-token");
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
  // As digits in the text, not a rounded double.
  EXPECT_NE(r->body.find(R"("id":1514029006966957156,)"), std::string::npos) << r->body;
  Json list = parseJson(r->body);
  EXPECT_EQ(list["count"], 3);
  ASSERT_EQ(list["response"].size(), 3u);
  const Json& first = list["response"][0];
  // Checked before the conversion, because get would also turn a floating-point number into an
  // integer without complaint.
  ASSERT_TRUE(first["id"].is_number_unsigned());
  EXPECT_EQ(first["id"].get<std::uint64_t>(), kBigId);
  // Doubles hold every whole number up to 2 to the power of 53. Near this id they lie 256 apart
  // and the id is no multiple of 256, so rounding would change it. A smaller id would make the
  // digit check above prove nothing.
  EXPECT_GT(kBigId, 9007199254740992ULL);
  EXPECT_EQ(first["id_s"], "1514029006966957156");
  EXPECT_EQ(first["vin"], "5YJSA1CN5CFP01657");
  EXPECT_EQ(first["display_name"], "Red Rocket");
  EXPECT_EQ(first["state"], "online");
  EXPECT_TRUE(first["color"].is_null());
  // The list carries the summary alone; state groups have to be read separately.
  EXPECT_FALSE(first.contains("charge_state"));
  EXPECT_EQ(list["response"][1]["display_name"], "Blue Comet");
  EXPECT_EQ(list["response"][2]["state"], "asleep");
  // Another account's token sees only its own cars.
  auto bob = parseJson(apiGet(*client, "/api/1/vehicles", "bob-token")->body);
  EXPECT_EQ(bob["count"], 1);
  // A car of another account is answered like one that does not exist.
  EXPECT_EQ(apiGet(*client, kBig, "bob-token")->status, 404);
}

TEST_F(TeslaSimOwnerApi, DataGroupsMergeTheScenarioOverTeslasSamples) {
  struct Case {
    std::string path;
    const char* key;
    Json expected;
  };
  const Case cases[] = {
      {kBig + "/data_request/charge_state", "battery_level", 55},           // from the scenario
      {kBig + "/data_request/charge_state", "charging_state", "Complete"},  // from the sample
      {kBig + "/data_request/charge_state", "charger_phases", nullptr},
      {kBig + "/data_request/climate_state", "driver_temp_setting", 22.8},
      {kBig + "/data_request/climate_state", "inside_temp", 27.0},
      {kBig + "/data_request/gui_settings", "gui_temperature_units", "F"},
      {kSecond + "/data_request/gui_settings", "gui_temperature_units", "C"},
      {kBig + "/data_request/vehicle_state", "locked", false},
      {kBig + "/vehicle_data", "id_s", "1514029006966957156"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.key);
    Json body = get(c.path);
    // Needed before the comparison: on a non-const object, reading a missing key inserts it as
    // null, so the charger_phases row would pass even if the key were absent.
    ASSERT_TRUE(body["response"].contains(c.key));
    EXPECT_EQ(body["response"][c.key], c.expected);
  }
  // The full read nests the same merged groups under their names, with the scenario's 55 in place.
  EXPECT_EQ(get(kBig + "/vehicle_data")["response"]["charge_state"]["battery_level"], 55);
  get(kBig + "/data_request/no_such_group", 404);
  get("/api/1/vehicles/999/data_request/charge_state", 404);
  get("/api/1/vehicles/not-a-number", 404);
  get(kBig, 200);
}

TEST_F(TeslaSimOwnerApi, CommandsChangeTheCar) {
  struct Case {
    const char* command;
    std::string body;
    const char* group;
    const char* key;
    Json expected;
  };
  // In order: later rows build on earlier ones.
  const Case cases[] = {
      {"door_lock", "", "vehicle_state", "locked", true},
      {"door_unlock", "", "vehicle_state", "locked", false},
      {"auto_conditioning_start", "", "climate_state", "is_climate_on", true},
      {"auto_conditioning_stop", "", "climate_state", "is_climate_on", false},
      {"set_temps", R"({"driver_temp":21.5,"passenger_temp":21.5})", "climate_state",
       "passenger_temp_setting", 21.5},
      {"set_temps", R"({"driver_temp":"22","passenger_temp":"-6"})", "climate_state",
       "driver_temp_setting", 22.0},
      {"charge_start", "", "charge_state", "charging_state", "Charging"},
      {"charge_stop", "", "charge_state", "charging_state", "Stopped"},
      {"trunk_open", R"({"which_trunk":"front"})", "vehicle_state", "ft", 1},
      {"actuate_trunk", R"({"which_trunk":"rear"})", "vehicle_state", "rt", 1},
      {"set_charge_limit", R"({"percent":75})", "charge_state", "charge_limit_soc", 75},
      // A JSON null, as clients send for a command without parameters, is no parameters.
      {"door_lock", "null", "vehicle_state", "locked", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + std::string(" ") + c.body);
    // The reply is the same for each row, so the state read below is what tells the commands
    // apart. In the second set_temps row the text "22" has to arrive there as the number 22. The
    // last door_lock row starts from the unlocked state that the second row left.
    EXPECT_EQ(command(kBig, c.command, c.body),
              Json::parse(R"({"response":{"reason":"","result":true}})"));
    EXPECT_EQ(get(kBig + "/data_request/" + c.group)["response"][c.key], c.expected);
  }
  // The temperatures as received, texts kept as texts.
  auto state = parseJson(client->Get("/sim/state")->body);
  EXPECT_EQ(state["accounts"][0]["vehicles"][0]["last_set_temps"],
            Json::parse(R"({"driver_temp":"22","passenger_temp":"-6"})"));
  // The other car was not touched.
  EXPECT_EQ(get(kSecond + "/data_request/vehicle_state")["response"]["locked"], false);
}

TEST_F(TeslaSimOwnerApi, RefusedCommandsAnswer200WithAReason) {
  struct Case {
    const char* command;
    std::string query;
    std::string body;
    const char* reason;
  };
  const Case cases[] = {
      {"charge_stop", "", "", "not_charging"},  // the sample car's charge is "Complete"
      {"remote_start_drive", "?password=wrong", "", "invalid password"},
      {"set_temps", "", R"({"driver_temp":"warm"})", "invalid_temperature"},
      {"trunk_open", "", R"({"which_trunk":"side"})", "invalid_which_trunk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + c.query + c.body);
    // The query belongs to the address and the body to the post; each row uses at most one of
    // them.
    Json r = command(kBig, c.command + c.query, c.body);
    EXPECT_EQ(r["response"]["result"], false);
    EXPECT_EQ(r["response"]["reason"], c.reason);
  }
  // The account password, escaped in the query, starts the car.
  Json ok = command(kBig, "remote_start_drive?password=p%26ss%20%231%2B%25");
  EXPECT_EQ(ok["response"]["result"], true);
  EXPECT_EQ(get(kBig + "/data_request/vehicle_state")["response"]["remote_start"], true);

  // An unknown command is an HTTP failure, unlike a refused one, which answers 200 with a reason.
  auto unknown = apiPost(*client, kBig + "/command/self_destruct", "live-token");
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(parseJson(unknown->body)["response"], nullptr);
}

// The service dropped remote start's password in 2021-11; a given one must still be right, and a
// seed-era scenario keeps asking for it.
TEST_F(TeslaSimOwnerApi, RemoteStartNeedsNoPasswordUnlessTheScenarioSaysSo) {
  Json started = command(kBig, "remote_start_drive", "null");
  EXPECT_EQ(started, Json::parse(R"({"response":{"reason":"","result":true}})"));
  EXPECT_EQ(get(kBig + "/data_request/vehicle_state")["response"]["remote_start"], true);

  // A second simulator beside the fixture's, with a client of its own. The scenario gets one more
  // key by text: substr(1) drops its opening brace, and the new text supplies the brace, the key
  // and a comma. This works only while kScenario begins with the brace itself, with no space
  // before it.
  harness::TeslaSim seedEra{
      harness::ScenarioText{R"({"remote_start_needs_password":true,)" + kScenario.substr(1)}};
  auto seedClient = clientFor(seedEra);
  // A missing password and a wrong one are refused with the same reason.
  for (const std::string& query : {std::string(), std::string("?password=wrong")}) {
    SCOPED_TRACE(query);
    auto r = apiPost(*seedClient, kBig + "/command/remote_start_drive" + query, "live-token");
    ASSERT_TRUE(r);
    EXPECT_EQ(parseJson(r->body),
              Json::parse(R"({"response":{"reason":"invalid password","result":false}})"));
  }
  // The same car starts once the password is right, so the refusals above come from the password
  // check alone.
  auto right = apiPost(
      *seedClient, kBig + "/command/remote_start_drive?password=p%26ss%20%231%2B%25", "live-token");
  ASSERT_TRUE(right);
  EXPECT_EQ(parseJson(right->body)["response"]["result"], true);
}

TEST_F(TeslaSimOwnerApi, AsleepCarAnswers408UntilWoken) {
  // A raw string keeps the backslashes, so the expected text holds the escaped quotes just as they
  // stand in the JSON body.
  const std::string kUnavailable =
      R"({"response":null,"error":"vehicle unavailable: {:error=>\"vehicle unavailable:\"}","error_description":""})";
  for (const std::string& path :
       {kSleepy + "/data_request/charge_state", kSleepy + "/vehicle_data"}) {
    auto r = apiGet(*client, path, "live-token");
    EXPECT_EQ(r->status, 408);
    EXPECT_EQ(r->body, kUnavailable);
  }
  auto honk = apiPost(*client, kSleepy + "/command/honk_horn", "live-token");
  EXPECT_EQ(honk->status, 408);
  EXPECT_EQ(honk->body, kUnavailable);
  EXPECT_EQ(get(kSleepy)["response"]["state"], "asleep");  // the summary does not wake it

  auto wake = apiPost(*client, kSleepy + "/wake_up", "live-token");
  ASSERT_EQ(wake->status, 200);
  // The answer to the wake already says online, and the honk that was refused with 408 above works
  // straight after it.
  EXPECT_EQ(parseJson(wake->body)["response"]["state"], "online");
  EXPECT_EQ(command(kSleepy, "honk_horn")["response"]["result"], true);
}

TEST_F(TeslaSimOwnerApi, SlowWakeFirstAnswersAsleep) {
  // The delay is 600000 ms, ten minutes, far longer than the test runs, so the car cannot come
  // online between the calls below.
  ASSERT_EQ(
      control(*client, "/sim/vehicle", {{"id", kSleepyId}, {"patch", {{"wake_delay_ms", 600000}}}})
          ->status,
      200);
  auto wake = apiPost(*client, kSleepy + "/wake_up", "live-token");
  // The wake answers with the state at that moment, so a client that needs the car has to ask
  // again until it is online. Data reads stay at 408 meanwhile.
  EXPECT_EQ(parseJson(wake->body)["response"]["state"], "asleep");
  EXPECT_EQ(apiGet(*client, kSleepy + "/data_request/charge_state", "live-token")->status, 408);
}

}  // namespace
}  // namespace simtest
