// Vehicle selection and every command that acts on a car, against the simulated car.
#include "tesla_fixture.h"

namespace {

using namespace e2e;

class Vehicles : public TeslaBot {
 protected:
  Vehicles() { link(); }
  void fault(const std::string& command, int status, const Json& body) {
    tesla.post("/sim/fault", {{"method", "POST"},
                              {"path", "/api/1/vehicles/" + kRocketId + "/command/" + command},
                              {"status", status},
                              {"body", body}});
  }
};

TEST_F(Vehicles, ListShowsEveryVehicleAsAssembled) {
  EXPECT_EQ(replies("!cars"),
            std::vector<std::string>{"Detected vehicles for account: ```VIN: 5YJSA1CN5CFP01657\n"
                                     "Name: Rocket\n\nVIN: 5YJ3E1EA7KF317402\nName: Comet\n\n```"});
}

TEST_F(Vehicles, AnAccountWithoutVehicles) {
  link("empty-access", "");
  EXPECT_EQ(replies("!list"), std::vector<std::string>{"Detected vehicles for account: ``````"});
  EXPECT_EQ(replies("!honk"), std::vector<std::string>{"Your Tesla account has no vehicles."});
  EXPECT_TRUE(commandsSent().empty());
}

TEST_F(Vehicles, TheSecondWordPicksTheVehicle) {
  struct Case {
    const char* text;
    const std::string& id;
  } cases[] = {{"!honk", kRocketId},           {"!honk Comet", kCometId},
               {"!honk comet", kRocketId},     {"!honk 5YJ3E1EA7KF317402", kCometId},
               {"!honk Comet now", kRocketId}, {"!beep nobody", kRocketId}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    tesla.post("/sim/reset-requests", Json::object());
    EXPECT_EQ(replies(c.text), std::vector<std::string>{"I've honked your horn!"});
    std::vector<Json> sent = carRequests("/command/");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["path"], "/api/1/vehicles/" + c.id + "/command/honk_horn");
    EXPECT_EQ(sent[0]["headers"].value("Authorization", ""), "Bearer owner-access");
  }
}

TEST_F(Vehicles, OneShotCommandsAndTheirAnswers) {
  struct Case {
    const char* text;
    const char* command;
    const char* success;  // empty: nothing is sent
    const char* failure;
  } cases[] = {
      {"!honk", "honk_horn", "I've honked your horn!", "There was an error honking your horn."},
      {"!blink", "flash_lights", "I've flashed your lights!",
       "There was an error flashing your lights."},
      {"!lock", "door_lock", "", "There was an error locking your doors."},
      {"!unlock", "door_unlock", "", "There was an error unlocking your doors."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    tesla.post("/sim/faults/clear", Json::object());
    std::vector<std::string> ok;
    if (*c.success) ok.push_back(c.success);
    EXPECT_EQ(replies(c.text, ok.size()), ok);

    fault(c.command, 200, {{"response", {{"result", false}, {"reason", ""}}}});
    EXPECT_EQ(replies(c.text, ok.size()), ok) << "a refusal without a reason counts as success";

    const std::string failure = std::string(c.failure) + " Contact @dovrek42 for more information";
    tesla.post("/sim/faults/clear", Json::object());
    fault(c.command, 200, {{"response", {{"result", false}, {"reason", "user_present"}}}});
    std::vector<std::string> got = replies(c.text);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(withoutTracker(got[0]), failure);
    EXPECT_EQ(loggedError(got[0]), "user_present");

    tesla.post("/sim/faults/clear", Json::object());
    fault(c.command, 500, "<html>oops</html>");
    got = replies(c.text);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(withoutTracker(got[0]), failure);
    EXPECT_NE(loggedError(got[0]).find("500"), std::string::npos);
  }
}

TEST_F(Vehicles, TrunkNeedsFrontOrRear) {
  for (const char* text :
       {"!trunk", "!trunk front rear", "!trunk  front", "!boot Front", "!trunk REAR"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(replies(text), std::vector<std::string>{"You must supply front or rear."});
  }
  EXPECT_TRUE(commandsSent().empty());
  for (const char* which : {"front", "rear"}) {
    tesla.post("/sim/reset-requests", Json::object());
    EXPECT_TRUE(replies(std::string("!trunk ") + which, 0).empty());
    std::vector<Json> sent = carRequests("/command/");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["path"], "/api/1/vehicles/" + kRocketId + "/command/trunk_open");
    EXPECT_EQ(Json::parse(sent[0].value("body", "")), Json({{"which_trunk", which}}));
  }
  fault("trunk_open", 200, {{"response", {{"result", false}, {"reason", "nope"}}}});
  EXPECT_TRUE(replies("!trunk rear", 0).empty()) << "the trunk's reply is not decoded";
}

TEST_F(Vehicles, WithoutALinkTheTrunkHearsBothAnswers) {
  keybase.sim({"kv", "del", kTeam, "corvane", "authtok"});
  EXPECT_EQ(replies("!trunk", 2), (std::vector<std::string>{"You are not authenticated.",
                                                            "You must supply front or rear."}));
  EXPECT_EQ(replies("!trunk front"), std::vector<std::string>{"You are not authenticated."});
}

TEST_F(Vehicles, ChargeReportAndChargeCommands) {
  EXPECT_EQ(replies("!battery"),
            std::vector<std::string>{"Status for Rocket: ```\nCurrent Charge: 78 (197.95mi)\n"
                                     "Charging State: Stopped\nTime to full: 95min\n"
                                     "Connected Cable: SAE```\nThe charge port is open. "});
  EXPECT_TRUE(replies("!startc", 0).empty());
  EXPECT_TRUE(replies("!stopcharge", 0).empty());
  EXPECT_EQ(commandsSent(), (std::vector<std::string>{"charge_start", "charge_stop"}));

  const std::string refusal = "You must plug in to an L1/L2 charger to use this command.";
  EXPECT_EQ(replies("!startcharge Comet"), std::vector<std::string>{refusal}) << "disconnected";
  EXPECT_EQ(replies("!stopc Comet"), std::vector<std::string>{refusal});
  tesla.post(
      "/sim/vehicle",
      {{"id", 1514029006966957156ULL},
       {"patch",
        {{"charge_state", {{"fast_charger_present", true}, {"fast_charger_brand", "Tesla"}}}}}});
  EXPECT_EQ(replies("!startcharge"), std::vector<std::string>{refusal});
  EXPECT_EQ(commandsSent().size(), 2u) << "no command after a refusal";

  tesla.post("/sim/fault", {{"method", "GET"},
                            {"path", "/api/1/vehicles/" + kRocketId + "/data_request/charge_state"},
                            {"status", 408},
                            {"body", {{"response", nullptr}, {"error", "vehicle unavailable"}}}});
  for (const char* text : {"!charge", "!startcharge"}) {
    std::vector<std::string> got = replies(text);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(withoutTracker(got[0]),
              "There was an error getting charge state. Contact @dovrek42 for more information");
  }
  EXPECT_EQ(commandsSent().size(), 2u);
}

TEST_F(Vehicles, ClimateInTheDisplayUnit) {
  EXPECT_EQ(replies("!temp"), std::vector<std::string>{
                                  "Your climate off but set to 71.60, current temp is 68.90 inside "
                                  "Rocket"});
  EXPECT_EQ(replies("!climate 72"),
            std::vector<std::string>{"Your climate on and set to 71.60, current temp is: 68.90"});
  std::vector<Json> sets = carRequests("/command/set_temps");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(Json::parse(sets[0].value("body", "")),
            Json({{"driver_temp", "22"}, {"passenger_temp", "22"}}));
  EXPECT_EQ(commandsSent(), (std::vector<std::string>{"set_temps", "auto_conditioning_start"}));

  tesla.post("/sim/reset-requests", Json::object());
  replies("!ac 20");
  sets = carRequests("/command/set_temps");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(Json::parse(sets[0].value("body", ""))["driver_temp"], "-6");

  tesla.post("/sim/reset-requests", Json::object());
  for (const char* text : {"!climate 72.5", "!climate 72F", "!climate On", "!climate"})
    replies(text);
  EXPECT_TRUE(commandsSent().empty());

  replies("!climate on 70");
  EXPECT_EQ(commandsSent(), (std::vector<std::string>{"auto_conditioning_start", "set_temps",
                                                      "auto_conditioning_start"}));
  tesla.post("/sim/reset-requests", Json::object());
  EXPECT_EQ(replies("!climate off"),
            std::vector<std::string>{"Your climate off but set to 70"});  // 21 °C is 69.8 °F
  EXPECT_EQ(replies("!climate 21 Comet").size(), 1u);
  sets = carRequests("/command/set_temps");
  ASSERT_EQ(sets.size(), 1u) << "three words: the first car, whose display is Fahrenheit";
  EXPECT_EQ(sets[0]["path"], "/api/1/vehicles/" + kRocketId + "/command/set_temps");
  EXPECT_EQ(Json::parse(sets[0].value("body", ""))["driver_temp"], "-6");
}

TEST_F(Vehicles, RemoteStartNeedsTheStoredPassword) {
  EXPECT_EQ(replies("!start"),
            std::vector<std::string>{"You must first !enablestart to use this command."});
  const std::string refusal =
      "You must 'accept' this command and supply your password. This command is not as safe, as "
      "it stores your password in KVStore.";
  for (const char* text : {"!enablestart accept", "!enable accept my password",
                           "!enablestart p&#%+w0rd accept", "!enable Accept p&#%+w0rd"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(replies(text), std::vector<std::string>{refusal});
  }
  EXPECT_EQ(keybase.kvGet(kTeam, "startPass"), "");
  EXPECT_TRUE(commandsSent().empty());

  EXPECT_TRUE(replies("!enablestart accepted p&#%+w0rd", 0).empty());
  EXPECT_EQ(keybase.kvGet(kTeam, "startPass"), "p&#%+w0rd");
  EXPECT_EQ(replies("!remotestart"), std::vector<std::string>{"Your vehicle has been started!"});
  std::vector<Json> starts = carRequests("/command/remote_start_drive");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["params"].value("password", ""), "p&#%+w0rd");

  EXPECT_TRUE(replies("!enable accept wrong-one", 0).empty());
  std::vector<std::string> got = replies("!start");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(withoutTracker(got[0]),
            "There was an error starting your vehicle. Contact @dovrek42 for more information");
  EXPECT_EQ(bot.logFile().find("wrong-one"), std::string::npos);

  EXPECT_TRUE(replies("!enablestart accept ", 0).empty()) << "an empty password disables";
  EXPECT_EQ(replies("!start"),
            std::vector<std::string>{"You must first !enablestart to use this command."});
  EXPECT_TRUE(replies("!enable accept again", 0).empty());
  EXPECT_TRUE(replies("!disable", 0).empty());
  EXPECT_EQ(keybase.kvGet(kTeam, "startPass"), "");
  EXPECT_TRUE(replies("!disablestart", 0).empty()) << "nothing stored is no error";
}

}  // namespace
