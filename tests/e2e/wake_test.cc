// Waking a sleeping car through the real binary (CORVANE_TESLA_WAKE=on) against the simulated
// car: five honks at once cost one wake_up, a car that never wakes gets the failure sentence
// after the limit, and the Fleet mode wakes the car by its VIN.
#include "tesla_fixture.h"

namespace {

using namespace e2e;

const std::string kNotice = "Waking your car, this can take up to a minute…";
const std::string kFleetScenario =
    std::string(CORVANE_SOURCE_DIR) + "/tests/e2e/fleet_scenario.json";

// A scenario's Rocket asleep, awake a second after its wake_up; Comet asleep for good.
harness::ScenarioText sleepingCars(const std::string& file) {
  Json s = Json::parse(harness::readFile(file));
  Json& cars = s["accounts"][0]["vehicles"];
  cars[0]["state"] = "asleep";
  cars[0]["wake_delay_ms"] = 1000;
  cars[1]["state"] = "offline";
  cars[1]["never_wakes"] = true;
  return {s.dump()};
}

const std::map<std::string, std::string> kWaking = {{"CORVANE_TESLA_WAKE", "on"},
                                                    {"CORVANE_TESLA_WAKE_TIMEOUT", "3s"}};

class Waking : public TeslaBot {
 protected:
  Waking() : TeslaBot(sleepingCars(kSeedScenario), kWaking) { link(); }
};

TEST_F(Waking, FiveHonksAtOnceWakeTheCarOnceAndEachHonks) {
  std::vector<std::string> convs;
  for (int i = 0; i < 5; ++i) convs.push_back(say("!honk").conv);
  for (const std::string& conv : convs) {
    SCOPED_TRACE(conv);
    EXPECT_EQ(repliesIn(conv, 2), (std::vector<std::string>{kNotice, "I've honked your horn!"}));
  }
  const std::vector<Json> wakes = carRequests("/wake_up");
  ASSERT_EQ(wakes.size(), 1u);
  EXPECT_EQ(wakes[0]["path"], "/api/1/vehicles/" + kRocketId + "/wake_up");
  EXPECT_EQ(wakes[0]["billed"], "wake");
  EXPECT_EQ(commandsSent(), std::vector<std::string>(5, "honk_horn"));
  // Awake now: the next honk goes straight to the car.
  tesla.post("/sim/reset-requests", Json::object());
  EXPECT_EQ(replies("!honk"), std::vector<std::string>{"I've honked your horn!"});
  EXPECT_TRUE(carRequests("/wake_up").empty());
}

TEST_F(Waking, ACarThatNeverWakesGetsTheFailureSentenceAfterTheLimit) {
  const std::vector<std::string> got = replies("!honk Comet", 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], kNotice);
  EXPECT_EQ(withoutTracker(got[1]),
            "There was an error honking your horn. Contact @dovrek42 for more information");
  EXPECT_EQ(loggedError(got[1]),
            "the car did not wake within 3s (CORVANE_TESLA_WAKE_TIMEOUT); one wake was billed");
  EXPECT_EQ(carRequests("/wake_up").size(), 1u);
  EXPECT_TRUE(commandsSent().empty());
}

class FleetWaking : public TeslaBot {
 protected:
  FleetWaking()
      : TeslaBot(sleepingCars(kFleetScenario),
                 {{"CORVANE_TESLA_API_MODE", "fleet"},
                  {"CORVANE_TESLA_CLIENT_ID", "family-app"},
                  {"CORVANE_TESLA_TOKEN_URL", "{sim}/oauth2/v3/token"},
                  {"CORVANE_TESLA_WAKE", "on"}}) {
    link("owner-access", "NA_owner");
  }
};

TEST_F(FleetWaking, TheCarIsWokenByItsVin) {
  EXPECT_EQ(replies("!battery", 2),
            (std::vector<std::string>{kNotice,
                                      "Status for Rocket: ```\nCurrent Charge: 78 (197.95mi)\n"
                                      "Charging State: Stopped\nTime to full: 95min\n"
                                      "Connected Cable: SAE```\nThe charge port is open. "}));
  const std::vector<Json> wakes = carRequests("/wake_up");
  ASSERT_EQ(wakes.size(), 1u);
  EXPECT_EQ(wakes[0]["path"], "/api/1/vehicles/5YJSA1CN5CFP01657/wake_up");
  // The reads while it woke, by VIN too, and free.
  int reads = 0;
  for (const Json& r : carRequests("/api/1/vehicles/5YJSA1CN5CFP01657")) {
    if (r["path"] != "/api/1/vehicles/5YJSA1CN5CFP01657") continue;
    ++reads;
    EXPECT_TRUE(r["billed"].is_null());
  }
  EXPECT_EQ(reads, 1);
}

}  // namespace
