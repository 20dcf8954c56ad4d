// The owner API as Tesla's service answers it in 2026 ("era": "2026"), from the sample scenario.
#include <gtest/gtest.h>

#include "tests/sim/tesla/test_support.h"

namespace simtest {
namespace {

// Checks which owner API endpoints still answer in the 2026 era, which are refused, and with
// exactly which body. Each fixture test runs its own simulator on the 2026 scenario file; get is
// for reads that must succeed and hands back parsed JSON, while expectReply compares status and
// body text with the constants below. The command test depends on its order, because it reads the
// trunk state between commands. The last test starts a simulator on the other scenario text and
// shows that the older endpoints still work there.
const std::string kRocket = "/api/1/vehicles/1514029006966957156";  // takes unsigned commands
const std::string kComet = "/api/1/vehicles/3744071296011844208";   // signed commands only

// Tesla's replies, word for word.
const std::string kFleetOnly =
    R"({"response":null,"error":"Endpoint is only available on fleetapi. Visit https://developer.tesla.com/docs for more info","error_description":""})";
// Unlike the other three refusals this one has no response key, so building all four from one
// template would break the exact comparison.
const std::string kSignedOnly =
    R"({"error":"Tesla Vehicle Command Protocol required, please refer to the documentation here: https://developer.tesla.com/docs/fleet-api/announcements#2023-10-09-rest-api-vehicle-commands-endpoint-deprecation-warning","error_description":""})";
const std::string kForbidden =
    R"({"response":null,"error":"forbidden, see https://developer.tesla.com/docs/fleet-api","error_description":""})";
const std::string kNotFound = R"({"response":null,"error":"not_found","error_description":""})";

class TeslaSim2026 : public ::testing::Test {
 protected:
  harness::TeslaSim sim{SCENARIO_2026_PATH};
  std::unique_ptr<httplib::Client> client = clientFor(sim);

  // Bodies are compared as text, so key order and spacing count too. The ASSERT comes first
  // because a failed request has no response to read.
  void expectReply(const httplib::Result& r, int status, const std::string& body) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->body, body);
  }
  // GoogleTest's ASSERT macros work only in functions that return void, so a missing response is
  // handled by hand and gives a null value.
  Json get(const std::string& path) {
    auto r = apiGet(*client, path, "owner-access");
    EXPECT_TRUE(r);
    if (!r) return {};
    EXPECT_EQ(r->status, 200) << path << ": " << r->body;
    return parseJson(r->body);
  }
};

TEST_F(TeslaSim2026, TheListLivesOnlyAmongTheProducts) {
  expectReply(apiGet(*client, "/api/1/vehicles", "owner-access"), 412, kFleetOnly);
  const Json products = get("/api/1/products");
  // Two cars and one energy site share this list and its count.
  EXPECT_EQ(products["count"], 3);
  const Json& list = products["response"];
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["display_name"], "Rocket");
  EXPECT_EQ(list[1]["display_name"], "Comet");
  EXPECT_FALSE(list[1].contains("signed_commands_only")) << "a simulator key";
  // Compared as a whole object, so an added or missing key fails, while the order of keys does not
  // matter.
  EXPECT_EQ(list[2], Json::parse(R"({"energy_site_id":2252147638651575,"resource_type":"solar",
      "id":"313dbc37-555c-45b1-83aa-62a4ef9ff7ac","site_name":"Home","solar_power":3120,
      "sync_grid_alert_enabled":false,"breaker_alert_enabled":false})"));
}

TEST_F(TeslaSim2026, StateGroupsOnlyFromVehicleData) {
  // The car does have these four groups, as the case without a query shows further down. The 404
  // is therefore about the endpoint and not about missing data.
  for (const char* group : {"charge_state", "climate_state", "gui_settings", "vehicle_state"}) {
    SCOPED_TRACE(group);
    expectReply(apiGet(*client, kRocket + "/data_request/" + group, "owner-access"), 404,
                kNotFound);
  }
  // %3B is an escaped semicolon, which separates the names. Asking for location_data does not
  // bring in drive_state, so the third case leaves charge_state alone, and no query at all gives
  // the six groups.
  const struct {
    const char* query;
    std::vector<std::string> groups;
  } cases[] = {
      {"?endpoints=climate_state%3Bgui_settings", {"climate_state", "gui_settings"}},
      {"?endpoints=charge_state", {"charge_state"}},
      {"?endpoints=location_data%3Bcharge_state", {"charge_state"}},
      {"",
       {"charge_state", "climate_state", "drive_state", "gui_settings", "vehicle_config",
        "vehicle_state"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const Json data = get(kRocket + "/vehicle_data" + c.query)["response"];
    EXPECT_EQ(data["vin"], "5YJSA1CN5CFP01657");
    std::vector<std::string> groups;
    // Picks the group keys out of the summary fields around them. The plain key state has no
    // underscore before it and is not counted.
    for (const auto& [key, value] : data.items()) {
      if (key.ends_with("_state") || key == "gui_settings" || key == "vehicle_config") {
        groups.push_back(key);
      }
    }
    std::sort(groups.begin(), groups.end());
    EXPECT_EQ(groups, c.groups);
  }
  // A group has to come with its values, not just with its name.
  EXPECT_EQ(get(kRocket +
                "/vehicle_data?endpoints=climate_state%3Bgui_settings")["response"]["climate_state"]
                                                                       ["inside_temp"],
            20.5);
}

TEST_F(TeslaSim2026, CommandsForCarsThatStillTakeThemUnsigned) {
  expectReply(apiPost(*client, kComet + "/command/honk_horn", "owner-access"), 403, kSignedOnly);
  expectReply(apiPost(*client, kComet + "/command/actuate_trunk", "owner-access",
                      R"({"which_trunk":"rear"})"),
              403, kSignedOnly);
  expectReply(apiPost(*client, kRocket + "/command/honk_horn", "owner-access"), 200,
              R"({"response":{"reason":"","result":true}})");
  // trunk_open is unknown; actuate_trunk opens the trunk.
  expectReply(apiPost(*client, kRocket + "/command/trunk_open", "owner-access",
                      R"({"which_trunk":"rear"})"),
              404, kNotFound);
  // Read before the next command, so that the 1 below must come from actuate_trunk and not from
  // the trunk_open that was answered with 404.
  EXPECT_EQ(
      get(kRocket + "/vehicle_data?endpoints=vehicle_state")["response"]["vehicle_state"]["rt"], 0);
  expectReply(apiPost(*client, kRocket + "/command/actuate_trunk", "owner-access",
                      R"({"which_trunk":"rear"})"),
              200, R"({"response":{"reason":"","result":true}})");
  EXPECT_EQ(
      get(kRocket + "/vehicle_data?endpoints=vehicle_state")["response"]["vehicle_state"]["rt"], 1);
  // Waking needs no signature.
  EXPECT_EQ(apiPost(*client, kComet + "/wake_up", "owner-access")->status, 200);
}

TEST_F(TeslaSim2026, ARefusedTokenIsForbiddenEverywhere) {
  expectReply(apiGet(*client, "/api/1/products", "refused-access"), 403, kForbidden);
  expectReply(apiGet(*client, kRocket, "refused-access"), 403, kForbidden);
  expectReply(apiGet(*client, kRocket + "/vehicle_data", "refused-access"), 403, kForbidden);
  expectReply(apiPost(*client, kRocket + "/command/honk_horn", "refused-access"), 403, kForbidden);
  // The same path works with the other token, so the 403 answers above come from the token and not
  // from the endpoint.
  EXPECT_EQ(apiGet(*client, "/api/1/products", "owner-access")->status, 200);
}

// The seed-era default keeps the old service, whatever a car or a token says of 2026.
TEST(TeslaSimSeedEra, ListsAtVehiclesAndAnswersDataRequests) {
  harness::TeslaSim sim{harness::ScenarioText{kScenario}};
  auto client = clientFor(sim);
  EXPECT_EQ(apiGet(*client, "/api/1/vehicles", "live-token")->status, 200);
  EXPECT_EQ(apiGet(*client, "/api/1/vehicles/2/data_request/charge_state", "live-token")->status,
            200);
  auto trunk = apiPost(*client, "/api/1/vehicles/2/command/trunk_open", "live-token",
                       R"({"which_trunk":"front"})");
  ASSERT_TRUE(trunk);
  // A 200 shows that this era knows the command name, which is a 404 in 2026. It does not show
  // that the trunk opened, since a refused command also answers 200.
  EXPECT_EQ(trunk->status, 200);
  // An endpoints parameter is ignored there, as it always was.
  const Json data = parseJson(
      apiGet(*client, "/api/1/vehicles/2/vehicle_data?endpoints=charge_state", "live-token")->body);
  EXPECT_TRUE(data["response"].contains("gui_settings"));
}

}  // namespace
}  // namespace simtest
