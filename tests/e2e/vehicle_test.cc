// One command of each family through the real binary against the simulated car; every case of
// the handlers runs in-process in tests/bot.
#include "tesla_fixture.h"

namespace {

using namespace e2e;

// GoogleTest builds a new fixture for each test, so every test has its own simulators, bot and
// linked token, and its request record holds nothing from the other tests.
class Vehicles : public TeslaBot {
 protected:
  Vehicles() { link(); }
};

TEST_F(Vehicles, ListShowsEveryVehicleAsAssembled) {
  EXPECT_EQ(replies("!cars"),
            std::vector<std::string>{"Detected vehicles for account: ```VIN: 5YJSA1CN5CFP01657\n"
                                     "Name: Rocket\n\nVIN: 5YJ3E1EA7KF317402\nName: Comet\n\n```"});
}

// Without a name the command goes to Rocket, the first car of the list; a name after the command
// picks another. `!beep` must send the same request as `!honk`.
TEST_F(Vehicles, HonkReachesTheChosenCar) {
  struct Case {
    const char* text;
    const std::string& id;
  } cases[] = {{"!honk", kRocketId}, {"!beep Comet", kCometId}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Drops the request of the previous case, so that exactly one command is left to check.
    tesla.post("/sim/reset-requests", Json::object());
    EXPECT_EQ(replies(c.text), std::vector<std::string>{"I've honked your horn!"});
    std::vector<Json> sent = carRequests("/command/");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["path"].get<std::string>(), "/api/1/vehicles/" + c.id + "/command/honk_horn");
    // The token is the default one that link() stored for the team.
    EXPECT_EQ(sent[0]["headers"].value("Authorization", ""), "Bearer owner-access");
  }
}

TEST_F(Vehicles, ChargeReportAndAChargeCommand) {
  EXPECT_EQ(replies("!battery"),
            std::vector<std::string>{"Status for Rocket: ```\nCurrent Charge: 78 (197.95mi)\n"
                                     "Charging State: Stopped\nTime to full: 95min\n"
                                     "Connected Cable: SAE```\nThe charge port is open. "});
  EXPECT_TRUE(replies("!startc", 0).empty());
  EXPECT_EQ(replies("!stopc Comet"),
            std::vector<std::string>{"You must plug in to an L1/L2 charger to use this command."});
  // Only Rocket's start was sent. The stop for Comet was answered with advice, and no command
  // reached the car.
  EXPECT_EQ(commandsSent(), std::vector<std::string>{"charge_start"});
}

// 72 degrees Fahrenheit is 22.2 Celsius and goes out as 22, which the reply turns back into 22 *
// 1.8 + 32 = 71.60. That is why the answer differs from the number asked for.
TEST_F(Vehicles, ClimateInTheDisplayUnit) {
  EXPECT_EQ(replies("!temp"), std::vector<std::string>{
                                  "Your climate off but set to 71.60, current temp is 68.90 inside "
                                  "Rocket"});
  EXPECT_EQ(replies("!climate 72"),
            std::vector<std::string>{"Your climate on and set to 71.60, current temp is: 68.90"});
  std::vector<Json> sets = carRequests("/command/set_temps");
  ASSERT_EQ(sets.size(), 1u);
  // Parsed before comparing, so the order of the keys is free, but both temperatures must be
  // strings and not numbers.
  EXPECT_EQ(Json::parse(sets[0].value("body", "")),
            Json({{"driver_temp", "22"}, {"passenger_temp", "22"}}));
  EXPECT_EQ(commandsSent(), (std::vector<std::string>{"set_temps", "auto_conditioning_start"}));
}

TEST_F(Vehicles, RemoteStartWithTheStoredPassword) {
  EXPECT_EQ(replies("!start"),
            std::vector<std::string>{"You must first !enablestart to use this command."});
  // The characters &, #, % and + have a meaning in URL-encoded parameters, so the password arrives
  // unchanged below only if the bot encodes it.
  EXPECT_TRUE(replies("!enablestart accepted p&#%+w0rd", 0).empty());
  EXPECT_EQ(keybase.kvGet(kTeam, "startPass"), "p&#%+w0rd");
  EXPECT_EQ(replies("!remotestart"), std::vector<std::string>{"Your vehicle has been started!"});
  std::vector<Json> starts = carRequests("/command/remote_start_drive");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["params"].value("password", ""), "p&#%+w0rd");
  // Disabling is silent and must remove the password from the team's store, as the next line
  // checks.
  EXPECT_TRUE(replies("!disable", 0).empty());
  EXPECT_EQ(keybase.kvGet(kTeam, "startPass"), "");
}

}  // namespace
