// The real binary against the simulator of Tesla's service as it answers in 2026, and the proof
// that the seed-era service still sees exactly the requests it always saw.
#include "tesla_fixture.h"

namespace {

using namespace e2e;

// "GET /api/1/products 200", with the query when there is one.
std::vector<std::string> record(const std::vector<Json>& requests) {
  std::vector<std::string> out;
  for (const Json& r : requests) {
    // A field the simulator left out becomes an empty string, or 0 for the status, so an odd
    // record shows up in the comparison instead of throwing here.
    std::string line = r.value("method", "") + " " + r.value("path", "");
    if (const std::string q = r.value("query", ""); !q.empty()) line += "?" + q;
    out.push_back(line + " " + std::to_string(r.value("status", 0)));
  }
  return out;
}

// The base constructor returns only once the bot is ready, so the token is stored while the bot
// already runs and is picked up by the first command.
class Today : public TeslaBot {
 protected:
  Today() : TeslaBot(kScenario2026) { link(); }
  // Gives the requests since the last call and then empties the simulator's record, so each step
  // of a test is compared alone. The reset goes to a /sim/ path, which the "/api/1/" filter would
  // not match anyway.
  std::vector<std::string> since() {
    auto out = record(carRequests("/api/1/"));
    tesla.post("/sim/reset-requests", Json::object());
    return out;
  }
};

const std::string kRocket = "/api/1/vehicles/" + kRocketId;
const std::string kProducts = "GET /api/1/products 200";

// The steps build on each other in one running bot. A refused route is tried once and then
// skipped: 412 on /vehicles leads to /products from then on, 404 on data_request leads to
// vehicle_data, and 404 on trunk_open leads to actuate_trunk. Moving a step changes which requests
// the later ones must expect.
TEST_F(Today, ListsReadsAndHonksAnUnsignedCarTakingEachFallbackOnce) {
  EXPECT_EQ(replies("!cars"),
            std::vector<std::string>{"Detected vehicles for account: ```VIN: 5YJSA1CN5CFP01657\n"
                                     "Name: Rocket\n\nVIN: 5YJ3E1EA7KF317402\nName: Comet\n\n```"});
  EXPECT_EQ(since(), (std::vector<std::string>{"GET /api/1/vehicles 412", kProducts}));

  EXPECT_EQ(replies("!battery"),
            std::vector<std::string>{"Status for Rocket: ```\nCurrent Charge: 78 (197.95mi)\n"
                                     "Charging State: Stopped\nTime to full: 95min\n"
                                     "Connected Cable: SAE```\nThe charge port is open. "});
  EXPECT_EQ(since(), (std::vector<std::string>{
                         kProducts, "GET " + kRocket + "/data_request/charge_state 404",
                         "GET " + kRocket + "/vehicle_data?endpoints=charge_state 200"}));

  EXPECT_EQ(replies("!temp"), std::vector<std::string>{
                                  "Your climate off but set to 71.60, current temp is 68.90 inside "
                                  "Rocket"});
  // No data_request is tried here, since the charge report already met its 404. Both states come
  // in one request, and %3B is the semicolon between them, compared in its encoded form.
  EXPECT_EQ(since(),
            (std::vector<std::string>{
                kProducts,
                "GET " + kRocket + "/vehicle_data?endpoints=climate_state%3Bgui_settings 200"}));

  EXPECT_EQ(replies("!honk"), std::vector<std::string>{"I've honked your horn!"});
  EXPECT_EQ(since(),
            (std::vector<std::string>{kProducts, "POST " + kRocket + "/command/honk_horn 200"}));

  // A trunk command that works is silent. With a count of 0 the helper waits 800 ms before it
  // looks, so a late reply would still be caught.
  EXPECT_TRUE(replies("!trunk rear", 0).empty());
  EXPECT_EQ(since(),
            (std::vector<std::string>{kProducts, "POST " + kRocket + "/command/trunk_open 404",
                                      "POST " + kRocket + "/command/actuate_trunk 200"}));
  EXPECT_TRUE(replies("!trunk front", 0).empty());
  EXPECT_EQ(since(), (std::vector<std::string>{kProducts,
                                               "POST " + kRocket + "/command/actuate_trunk 200"}));
  // Rear and front went to the same actuate_trunk path, and neither gave a reply, so only the
  // simulated car's own state shows that each opened the right one. `rocket` refers into `state`,
  // which must stay alive as long.
  const Json state = tesla.get("/sim/state");
  const Json& rocket = state["accounts"][0]["vehicles"][0];
  EXPECT_EQ(rocket["vehicle_state"]["rt"], 1);
  EXPECT_EQ(rocket["vehicle_state"]["ft"], 1);
}

// The chat gets a general sentence with a tracker, while the reason stands in the log. Each half
// therefore checks the reply first and then follows its tracker to the log line.
TEST_F(Today, ASignedOnlyCarAndARefusedTokenTellTheOperatorWhy) {
  const std::vector<std::string> honk = replies("!honk Comet");
  // Stops the test here when no reply came, since honk[0] below would read past the end.
  ASSERT_EQ(honk.size(), 1u);
  EXPECT_EQ(withoutTracker(honk[0]),
            "There was an error honking your horn. Contact @dovrek42 for more information");
  EXPECT_EQ(loggedError(honk[0]),
            "403 Forbidden: this car takes only signed commands (Tesla Vehicle Command Protocol "
            "required); see the README on the signing proxy");

  // Overwrites the stored token of the same team. The empty second argument leaves refresh_token
  // out, so the bot holds just an access token that Tesla refuses.
  link("refused-access", "");
  const std::vector<std::string> list = replies("!cars");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(withoutTracker(list[0]),
            "There was an error listing vehicles. Contact @dovrek42 for more information");
  EXPECT_EQ(loggedError(list[0]),
            "403 Forbidden: Tesla refused the token; the team must link its Tesla account again");
}

// Refusals of today's Tesla the operator must understand: the user's sentences are those of
// every failure, the log line under the tracker says what happened and what to do.
TEST_F(Today, AHardlockedCarAndAPausedAccountTellTheOperatorWhy) {
  const std::string exceeded = R"({"error":"account disabled: EXCEEDED_LIMIT"})";
  const struct {
    const char* control;  // what the simulator is told first
    Json told;
    const char* text;
    const char* sentence;
    const char* logged;
  } cases[] = {
      {"/sim/vehicle",
       {{"id", std::stoull(kRocketId)}, {"patch", {{"unsigned_cmds_hardlocked", true}}}},
       "!honk Rocket",
       "There was an error honking your horn.",
       "unsigned_cmds_hardlocked: this car takes only signed commands; see the README on the "
       "signing proxy"},
      {"/sim/account",
       {{"email", "owner@example.com"}, {"patch", {{"exceeded_limit", true}}}},
       "!cars",
       "There was an error listing vehicles.",
       "403 Forbidden: Tesla has paused the account for exceeding its limits; no Retry-After "
       "given, try again later"},
      // When the answer says when to try again, the log line does too.
      {"/sim/fault",
       {{"path", "/api/1/*"},
        {"status", 403},
        {"body", exceeded},
        {"headers", {{"Retry-After", "900"}}},
        {"times", 1}},
       "!battery",
       "There was an error listing vehicles.",
       "403 Forbidden: Tesla has paused the account for exceeding its limits; Retry-After: 900"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    tesla.post(c.control, c.told);
    const std::vector<std::string> got = replies(c.text);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(withoutTracker(got[0]),
              std::string(c.sentence) + " Contact @dovrek42 for more information");
    EXPECT_EQ(loggedError(got[0]), c.logged);
  }
}

class SeedEra : public TeslaBot {
 protected:
  SeedEra() { link(); }
};

// The requests of the seed era, exactly: every new fallback stays untried there.
TEST_F(SeedEra, TheServiceSeesTheRequestsItAlwaysSaw) {
  // Only the number of replies matters here. The record is not reset between commands, and each
  // call waits for its replies before the next begins, so the final list shows the requests of the
  // six commands in order.
  EXPECT_EQ(replies("!cars").size(), 1u);
  EXPECT_EQ(replies("!battery").size(), 1u);
  EXPECT_EQ(replies("!temp").size(), 1u);
  EXPECT_EQ(replies("!climate 72").size(), 1u);
  EXPECT_TRUE(replies("!trunk rear", 0).empty());
  EXPECT_EQ(replies("!honk Comet").size(), 1u);
  // Each of the six commands starts with one fresh listing, so `list` marks where a command
  // begins. For example, `!climate 72` is the listing, gui_settings, set_temps,
  // auto_conditioning_start and a last read of climate_state.
  const std::string list = "GET /api/1/vehicles 200";
  EXPECT_EQ(
      record(carRequests("/api/1/")),
      (std::vector<std::string>{list, list, "GET " + kRocket + "/data_request/charge_state 200",
                                list, "GET " + kRocket + "/data_request/gui_settings 200",
                                "GET " + kRocket + "/data_request/climate_state 200", list,
                                "GET " + kRocket + "/data_request/gui_settings 200",
                                "POST " + kRocket + "/command/set_temps 200",
                                "POST " + kRocket + "/command/auto_conditioning_start 200",
                                "GET " + kRocket + "/data_request/climate_state 200", list,
                                "POST " + kRocket + "/command/trunk_open 200", list,
                                "POST /api/1/vehicles/" + kCometId + "/command/honk_horn 200"}));
}

}  // namespace
