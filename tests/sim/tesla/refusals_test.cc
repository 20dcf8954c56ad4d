// Refusals the scenario or the control interface can ask for: an account Tesla has paused for
// exceeding its limits, a car that takes only signed commands and says so in a 200, and a Fleet
// app not registered in the region its requests reach.
#include <gtest/gtest.h>

#include "tests/sim/tesla/test_support.h"

namespace simtest {
namespace {

// Positions count here as well as ids: Comet, the hardlocked car, is the second of Alice's
// vehicles, and the tests below look for it at index 1 of the list and of the state. Alice's
// Rocket and the busy account give each refusal a counterpart that is not refused.
const std::string kScenario = R"json({
  "accounts": [
    {"email": "alice@example.com", "password": "pw",
     "vehicles": [
       {"id": 1, "vin": "5YJSA1CN5CFP01657", "display_name": "Rocket"},
       {"id": 2, "vin": "5YJ3E1EA7KF317402", "display_name": "Comet",
        "unsigned_cmds_hardlocked": true}
     ]},
    {"email": "busy@example.com", "password": "pw", "exceeded_limit": true,
     "vehicles": [{"id": 3, "vin": "7SAYGDEE5NF409187", "display_name": "Busy"}]}
  ],
  "tokens": [
    {"account": "alice@example.com", "access_token": "alice-token"},
    {"account": "busy@example.com", "access_token": "busy-token"}
  ]
})json";

// Tesla's texts, word for word.
const std::string kExceeded = R"({"error":"account disabled: EXCEEDED_LIMIT"})";
const std::string kHardlocked =
    R"({"response":{"result":false,"reason":"unsigned_cmds_hardlocked"}})";
// The two command replies order their keys differently, result before reason in the refusal and
// reason before result here. They are compared as text, so neither may be rewritten in the other's
// order.
const std::string kOk = R"({"response":{"reason":"","result":true}})";

class TeslaSimRefusals : public ::testing::Test {
 protected:
  harness::TeslaSim sim{harness::ScenarioText{kScenario}};
  std::unique_ptr<httplib::Client> client = clientFor(sim);

  // ASSERT_TRUE needs a function that returns void, and it leaves only this helper when there is
  // no reply; the test that called it goes on.
  void expectReply(const httplib::Result& r, int status, const std::string& body) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->body, body);
  }
};

TEST_F(TeslaSimRefusals, APausedAccountIsRefusedEverywhere) {
  // The paths cover the account's lists, one car and its data, so a pause checked on just one kind
  // of read would be noticed. The command after the loop covers writes.
  for (const char* path : {"/api/1/vehicles", "/api/1/products", "/api/1/vehicles/3",
                           "/api/1/vehicles/3/vehicle_data"}) {
    SCOPED_TRACE(path);
    auto r = apiGet(*client, path, "busy-token");
    expectReply(r, 403, kExceeded);
    // The refusal names no time to wait, so a client cannot treat it as a short rate limit with a
    // known end.
    EXPECT_FALSE(r->has_header("Retry-After"));
  }
  expectReply(apiPost(*client, "/api/1/vehicles/3/command/honk_horn", "busy-token"), 403,
              kExceeded);
  EXPECT_EQ(apiGet(*client, "/api/1/vehicles", "alice-token")->status, 200) << "others are not";

  // The control interface pauses an account, and lets it go again.
  auto paused = control(*client, "/sim/account",
                        {{"email", "alice@example.com"}, {"patch", {{"exceeded_limit", true}}}});
  // The patch has to be accepted first, or the 403 expected next would fail for a reason that is
  // harder to see.
  ASSERT_EQ(paused->status, 200) << paused->body;
  expectReply(apiGet(*client, "/api/1/vehicles", "alice-token"), 403, kExceeded);
  control(*client, "/sim/account",
          {{"email", "alice@example.com"}, {"patch", {{"exceeded_limit", false}}}});
  // The same token works again without a new sign-in: the pause blocks the account and does not
  // revoke its tokens.
  EXPECT_EQ(apiGet(*client, "/api/1/vehicles", "alice-token")->status, 200);
}

TEST_F(TeslaSimRefusals, AHardlockedCarRefusesEveryUnsignedCommandIn200) {
  // Every command gets the same body, with a trunk and a temperature in it, whichever of them it
  // reads. The expected answer is the same for all four and comes with status 200, so a client has
  // to read result to notice the refusal.
  for (const char* name : {"honk_horn", "door_unlock", "actuate_trunk", "set_temps"}) {
    SCOPED_TRACE(name);
    expectReply(apiPost(*client, std::string("/api/1/vehicles/2/command/") + name, "alice-token",
                        R"({"which_trunk":"rear","driver_temp":20})"),
                200, kHardlocked);
  }
  // Reads still work, the key is no summary field, and the car is unchanged.
  auto list = apiGet(*client, "/api/1/vehicles", "alice-token");
  ASSERT_EQ(list->status, 200);
  EXPECT_FALSE(parseJson(list->body)["response"][1].contains("unsigned_cmds_hardlocked"));
  const Json state = parseJson(client->Get("/sim/state")->body);
  // The loop asked actuate_trunk for the rear one, so a command that was carried out and only
  // reported as refused would show here as something other than 0.
  EXPECT_EQ(state["accounts"][0]["vehicles"][1]["vehicle_state"]["rt"], 0);

  // An asleep hardlocked car is asleep first.
  control(*client, "/sim/vehicle", {{"id", 2}, {"patch", {{"state", "asleep"}}}});
  // The state is checked before the lock: the car is still hardlocked, yet the answer is 408 and
  // not the 200 with a reason.
  EXPECT_EQ(apiPost(*client, "/api/1/vehicles/2/command/honk_horn", "alice-token")->status, 408);

  // Any car can be hardlocked, and freed, through the control interface.
  expectReply(apiPost(*client, "/api/1/vehicles/1/command/honk_horn", "alice-token"), 200, kOk);
  // Car 1 has just accepted this command, so the change in the next reply comes from the patch
  // alone. It works on the running simulator, from the next command on, in both directions.
  control(*client, "/sim/vehicle", {{"id", 1}, {"patch", {{"unsigned_cmds_hardlocked", true}}}});
  expectReply(apiPost(*client, "/api/1/vehicles/1/command/honk_horn", "alice-token"), 200,
              kHardlocked);
  control(*client, "/sim/vehicle", {{"id", 1}, {"patch", {{"unsigned_cmds_hardlocked", false}}}});
  expectReply(apiPost(*client, "/api/1/vehicles/1/command/honk_horn", "alice-token"), 200, kOk);
}

std::string proxyScenario(const std::string& registered) {
  // The argument is pasted in as it stands and must be the text of a JSON array: ["eu", "cn"]
  // gives "registered_regions": ["eu", "cn"]. It is not quoted or escaped, and a bare word would
  // break the whole scenario.
  return R"json({
    "fleet_proxy": {"client_id": "family-app",
                    "audience": "https://fleet-api.prd.na.vn.cloud.tesla.com",
                    "registered_regions": )json" +
         registered + R"json(},
    "accounts": [
      {"email": "alice@example.com", "password": "pw",
       "vehicles": [{"id": 1, "vin": "5YJSA1CN5CFP01657", "display_name": "Rocket"}]},
      {"email": "busy@example.com", "password": "pw", "exceeded_limit": true}
    ],
    "tokens": [{"account": "alice@example.com", "access_token": "alice-token"},
               {"account": "busy@example.com", "access_token": "busy-token"}]
  })json";
}

TEST(TeslaSimFleetRegistration, AnAppNotRegisteredInTheRegionGets412) {
  // The adjacent literals join into one string without a line break. The address in it ends with a
  // slash although the audience in the scenario has none, and the comparison is exact.
  const std::string unregistered =
      R"({"error":"Account family-app must be registered in the current region )"
      R"(https://fleet-api.prd.na.vn.cloud.tesla.com/, please see )"
      R"(https://developer.tesla.com/docs/fleet-api#register"})";
  // The audience is the North American address and the list leaves out "na", so every request this
  // client makes reaches a region where the app is not registered.
  harness::TeslaSim sim{harness::ScenarioText{proxyScenario(R"(["eu", "cn"])")}};
  auto client = clientFor(sim);
  for (const char* path :
       {"/api/1/vehicles", "/api/1/products", "/api/1/vehicles/5YJSA1CN5CFP01657/vehicle_data"}) {
    SCOPED_TRACE(path);
    auto r = apiGet(*client, path, "alice-token");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 412);
    EXPECT_EQ(r->body, unregistered);
  }
  // The proxy's signed command reaches the same region.
  auto honk =
      apiPost(*client, "/api/1/vehicles/5YJSA1CN5CFP01657/command/honk_horn", "alice-token", "{}");
  EXPECT_EQ(honk->status, 412);
  // A paused account is paused whatever the app's registration.
  EXPECT_EQ(apiGet(*client, "/api/1/vehicles", "busy-token")->body,
            R"({"error":"account disabled: EXCEEDED_LIMIT"})");

  // The second simulator differs only in the list of regions, so its 200 for the same token and
  // path pins the 412 on the registration. The temporary client lives to the end of the full
  // expression, long enough to read the status.
  harness::TeslaSim registered{harness::ScenarioText{proxyScenario(R"(["na"])")}};
  EXPECT_EQ(apiGet(*clientFor(registered), "/api/1/vehicles", "alice-token")->status, 200);
}

}  // namespace
}  // namespace simtest
