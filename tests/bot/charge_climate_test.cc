// The charge report and charge commands; the climate report and climate commands, in the unit
// of the car's display.
#include "handler_fixture.h"

namespace {

using namespace bottest;

// Expected requests are written as method, blank, path. The listing comes first in the
// expectations of this file, because a message names a car at most by its name and the requests
// after it need the car's path.
const std::string kList = "GET /api/1/vehicles";
const std::string kRocketCharge = "GET " + kRocket + "/data_request/charge_state";
const std::string kRocketClimate = "GET " + kRocket + "/data_request/climate_state";
const std::string kRocketGui = "GET " + kRocket + "/data_request/gui_settings";

std::string command(const std::string& name, const std::string& car = kRocket) {
  return "POST " + car + "/command/" + name;
}
// The body follows the path after one more blank. Both seats get the same value, and since celsius
// is a string the JSON holds "22" in quotes, not a number.
std::string setTemps(const std::string& celsius) {
  return command("set_temps") + " " +
         Json{{"driver_temp", celsius}, {"passenger_temp", celsius}}.dump();
}

class Charge : public HandlerTest {
 protected:
  // googletest builds a new fixture object for each TEST_F, so with link() in the constructor each
  // test of this class starts out signed in.
  Charge() { link(); }
};

TEST_F(Charge, ReportAndCommands) {
  say("!battery");
  EXPECT_EQ(chatOut(), Lines{"send: Status for Rocket: ```\nCurrent Charge: 78 (197.95mi)\n"
                             "Charging State: Stopped\nTime to full: 95min\n"
                             "Connected Cable: SAE```\nThe charge port is open. "});
  // Reading the record also empties it: the expectations in the loop below hold just the requests
  // of their own message, without the two seen here.
  EXPECT_EQ(teslaRequests(), (Lines{kList, kRocketCharge}));
  // Only the first entry spells out std::pair. It gives the list its element type, and the braces
  // after it are converted to that type.
  for (const auto& [text, name] : {std::pair{"!startc", "charge_start"},
                                   {"!startcharge", "charge_start"},
                                   {"!stopc", "charge_stop"},
                                   {"!stopcharge", "charge_stop"}}) {
    SCOPED_TRACE(text);
    say(text);
    EXPECT_EQ(chatOut(), Lines{}) << "no confirmation";
    EXPECT_EQ(teslaRequests(), (Lines{kList, kRocketCharge, command(name)}));
  }
  EXPECT_EQ(logged(), Lines{});
}

// Both commands read the charge state first and decide from it, so a refusal shows as a request
// list that ends with the read and has no POST.
TEST_F(Charge, OnlyAPluggedInSlowChargerTakesCommands) {
  const std::string refusal = "send: You must plug in to an L1/L2 charger to use this command.";
  for (const char* text : {"!startcharge Comet", "!stopc Comet"}) {
    SCOPED_TRACE(text);
    say(text);
    EXPECT_EQ(chatOut(), Lines{refusal}) << "disconnected";
    EXPECT_EQ(teslaRequests(), (Lines{kList, "GET " + kComet + "/data_request/charge_state"}));
  }
  // Replaces Rocket's usual reply and holds for both messages of the loop. The car is charging
  // here, so being plugged in is not enough: a fast charger of the brand Tesla is refused as well.
  tesla.answer("GET", kRocket + "/data_request/charge_state", 200,
               chargeState({{"charging_state", "Charging"},
                            {"fast_charger_present", true},
                            {"fast_charger_brand", "Tesla"}}));
  for (const char* text : {"!startcharge", "!stopcharge"}) {
    SCOPED_TRACE(text);
    say(text);
    EXPECT_EQ(chatOut(), Lines{refusal}) << "a Supercharger";
    EXPECT_EQ(teslaRequests(), (Lines{kList, kRocketCharge}));
  }
  // Another brand of fast charger is no reason to refuse.
  tesla.answer("GET", kRocket + "/data_request/charge_state", 200,
               chargeState({{"fast_charger_present", true}, {"fast_charger_brand", "<invalid>"}}));
  say("!startcharge");
  EXPECT_EQ(chatOut(), Lines{});
  EXPECT_EQ(teslaRequests(), (Lines{kList, kRocketCharge, command("charge_start")}));
  EXPECT_EQ(logged(), Lines{});
}

// The report and both commands depend on the same read, so the three texts fail with the same
// sentence, and no command is sent while the state is unknown.
TEST_F(Charge, AFailedReadDecidesNothing) {
  struct Case {
    const char* name;
    // Either an HTTP reply, whatever its status, or a failure that carries just a message, as when
    // the request times out and there is no status or body to look at.
    base::Result<tesla::HttpResponse> reply;
    std::string logged;
  } cases[] = {
      {"408, asleep", tesla::reply(408, teslaFixture("error_408.json")),
       "408 Request Timeout: the car is asleep or offline (the bot does not wake it)"},
      {"response null", tesla::reply(200, R"({"response":null})"),
       "the reply holds no charge state"},
      {"transport", base::fail("timed out"), "timed out"},
  };
  for (const Case& c : cases) {
    // Set once per case, outside the inner loop, so the reply has to outlast the fresh() calls
    // below.
    tesla.answer("GET", kRocket + "/data_request/charge_state", c.reply);
    for (const char* text : {"!charge", "!startcharge", "!stopcharge"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + text);
      // fresh() starts the tracker count over, which is why each failure can be expected with
      // tracker 1. The sign-in goes with it, so link() has to follow.
      fresh();
      link();
      say(text);
      EXPECT_EQ(chatOut(), Lines{"send: " + failure("There was an error getting charge state.")});
      EXPECT_EQ(teslaRequests(), (Lines{kList, kRocketCharge})) << "no command";
      // The chat gets a general sentence and the log gets the cause. The tracker number stands in
      // both and joins them.
      EXPECT_EQ(logged(), Lines{"Error: <tracker 1>: " + c.logged});
    }
  }
}

TEST_F(Charge, AFailedCommandIsReported) {
  for (const auto& [text, name, sentence] :
       {std::tuple{"!startcharge", "charge_start", "There was an error starting your charge."},
        {"!stopcharge", "charge_stop", "There was an error stopping your charge."}}) {
    SCOPED_TRACE(text);
    fresh();
    link();
    // The status is 200 although the command fails: success is judged from the body, whose reason
    // already_max_range ends up in the log. The charge state keeps its usual answer, so the read
    // before the command succeeds and the POST is sent.
    tesla.answer("POST", kRocket + "/command/" + name, 200, teslaFixtureJson("command_fail.json"));
    say(text);
    EXPECT_EQ(chatOut(), Lines{"send: " + failure(sentence)});
    EXPECT_EQ(teslaRequests(), (Lines{kList, kRocketCharge, command(name)}));
    EXPECT_EQ(logged(), Lines{"Error: <tracker 1>: already_max_range"});
  }
}

class Climate : public HandlerTest {
 protected:
  Climate() { link(); }
};

// The car reports Celsius whatever its display shows. For Fahrenheit the bot converts, with two
// decimals: 21.0 * 1.8 + 32 = 69.80 and 19.25 * 1.8 + 32 = 66.65. Comet's display is Celsius, so
// its 22.8 is printed as 22.80.
TEST_F(Climate, TheReportInTheDisplayUnit) {
  struct Case {
    const char* name;
    const char* text;
    Json climate;  // Rocket's, unless the text names Comet
    std::string reply;
  } cases[] = {
      {"Fahrenheit, off", "!temp", rocketClimate(),
       "Your climate off but set to 71.60, current temp is 68.90 inside Rocket"},
      {"Fahrenheit, on", "!currenttemp",
       climateState(
           {{"driver_temp_setting", 21.0}, {"inside_temp", 19.25}, {"is_climate_on", true}}),
       "Your climate on and set to 69.80, current temp is: 66.65 inside Rocket"},
      {"Celsius, the real sample", "!temp Comet", climateState(Json::object()),
       "Your climate off but set to 22.80, current temp is 27.00 inside Comet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool comet = std::string(c.text).find("Comet") != std::string::npos;
    const std::string& car = comet ? kComet : kRocket;
    tesla.answer("GET", car + "/data_request/climate_state", 200, c.climate);
    say(c.text);
    EXPECT_EQ(chatOut(), Lines{"send: " + c.reply});
    // The display settings are read before the climate state, as they decide the unit of both
    // temperatures in the reply.
    EXPECT_EQ(teslaRequests(), (Lines{kList, "GET " + car + "/data_request/gui_settings",
                                      "GET " + car + "/data_request/climate_state"}));
  }
  EXPECT_EQ(logged(), Lines{});
}

// The words are worked through from left to right, and one climate read at the end supplies the
// reply. A number means two commands, set the temperature and then start, so "on 70" sends start,
// set_temps and start again.
TEST_F(Climate, EveryWordIsACommandInTurn) {
  // The reply is built from this state, not from the words of the message. That is why 72, 20 and
  // -40 are all answered with 71.60, which is 22.0 °C.
  const Json on =
      climateState({{"driver_temp_setting", 22.0}, {"inside_temp", 20.5}, {"is_climate_on", true}});
  const std::string onReply = "send: Your climate on and set to 71.60, current temp is: 68.90";
  struct Case {
    const char* text;
    Json climate;
    // Just the commands, without the reads around them. Fahrenheit input is cut toward zero to
    // whole degrees Celsius: 72 gives 22.2 and sends "22", 20 gives -6.67 and sends "-6", not
    // "-7". At -40 both scales agree.
    Lines commands;
    // With the climate off the reply has no inside temperature and rounds the setting to a whole
    // degree: 22.0 °C is 71.6 °F and shows as 72. A number out of range adds its own line before
    // that reply, and the work goes on to the closing read.
    Lines chat;
  } cases[] = {
      {"!climate 72", on, {setTemps("22"), command("auto_conditioning_start")}, {onReply}},
      {"!ac 20", on, {setTemps("-6"), command("auto_conditioning_start")}, {onReply}},
      {"!climate +70", on, {setTemps("21"), command("auto_conditioning_start")}, {onReply}},
      {"!climate -40", on, {setTemps("-40"), command("auto_conditioning_start")}, {onReply}},
      {"!climate on", on, {command("auto_conditioning_start")}, {onReply}},
      {"!climate on 70",
       on,
       {command("auto_conditioning_start"), setTemps("21"), command("auto_conditioning_start")},
       {onReply}},
      {"!climate off",
       climateState({{"driver_temp_setting", 21.0}, {"is_climate_on", false}}),
       {command("auto_conditioning_stop")},
       {"send: Your climate off but set to 70"}},  // 21 °C is 69.8 °F
      // Words that are neither on, off nor a whole number do nothing.
      {"!climate 72.5", rocketClimate(), {}, {"send: Your climate off but set to 72"}},
      {"!climate 72F", rocketClimate(), {}, {"send: Your climate off but set to 72"}},
      {"!climate On", rocketClimate(), {}, {"send: Your climate off but set to 72"}},
      {"!climate", rocketClimate(), {}, {"send: Your climate off but set to 72"}},
      {"!climate  ", rocketClimate(), {}, {"send: Your climate off but set to 72"}},
      // Three words: no vehicle is named, so the first car, whose display is Fahrenheit.
      {"!climate 21 Comet", on, {setTemps("-6"), command("auto_conditioning_start")}, {onReply}},
      {"!climate 9223372036854775807",
       rocketClimate(),
       {},
       {"send: 9223372036854775807 is too far out of range to be a temperature.",
        "send: Your climate off but set to 72"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    tesla.answer("GET", kRocket + "/data_request/climate_state", 200, c.climate);
    say(c.text);
    EXPECT_EQ(chatOut(), c.chat);
    // The display settings come first because a number can't be turned into Celsius before its
    // unit is known. The climate state is read last, after the commands, even if no word led to
    // one.
    Lines expected = {kList, kRocketGui};
    expected.insert(expected.end(), c.commands.begin(), c.commands.end());
    expected.push_back(kRocketClimate);
    EXPECT_EQ(teslaRequests(), expected);
  }
  // The number out of range is answered in the chat alone. It counts as bad input, not as a
  // failure with a tracker.
  EXPECT_EQ(logged(), Lines{});
}

TEST_F(Climate, ACelsiusDisplayTakesDegreesAsTheyAre) {
  say("!climate Comet");
  EXPECT_EQ(chatOut(), Lines{"send: Your climate off but set to 23"});  // the sample's 22.8
  EXPECT_EQ(teslaRequests(), (Lines{kList, "GET " + kComet + "/data_request/gui_settings",
                                    "GET " + kComet + "/data_request/climate_state"}));
  // Rocket now has a Celsius display, so 21 is sent unchanged; read as Fahrenheit it would have
  // become -6. The reply still says 22, since the prepared climate state does not change when
  // set_temps is sent.
  tesla.answer("GET", kRocket + "/data_request/gui_settings", 200, guiSettings("C"));
  say("!climate 21");
  EXPECT_EQ(chatOut(), Lines{"send: Your climate off but set to 22"});
  EXPECT_EQ(teslaRequests(), (Lines{kList, kRocketGui, setTemps("21"),
                                    command("auto_conditioning_start"), kRocketClimate}));
  EXPECT_EQ(logged(), Lines{});
}

// The first failure ends the message: later words send nothing and the closing climate read is
// left out. What was sent before stays in force, as in "70 off" with a refused start, where
// set_temps has gone through and no stop follows.
TEST_F(Climate, FailuresStopTheRemainingWords) {
  const std::string gui = kRocket + "/data_request/gui_settings";
  const std::string climate = kRocket + "/data_request/climate_state";
  struct Case {
    const char* name;
    const char* text;
    // The one request that gets the failing reply; the others in the case succeed.
    std::string method, path;
    base::Result<tesla::HttpResponse> reply;
    Lines requests;  // after the listing
    std::string sentence;
    std::string logged;
  } cases[] = {
      {"preferences unread",
       "!temp",
       "GET",
       gui,
       tesla::reply(200, R"({"response":null})"),
       {kRocketGui},
       "There was an error getting your preferences.",
       "the reply holds no GUI settings"},
      {"preferences unread before a command",
       "!climate on",
       "GET",
       gui,
       tesla::reply(408, teslaFixture("error_408.json")),
       {kRocketGui},
       "There was an error getting your preferences.",
       "408 Request Timeout: the car is asleep or offline (the bot does not wake it)"},
      {"climate state unread",
       "!temp",
       "GET",
       climate,
       tesla::reply(200, R"({"response":{}})"),
       {kRocketGui, kRocketClimate},
       "There was an error getting your Climate State.",
       "the reply holds no climate state"},
      {"climate state unread after a command",
       "!climate on",
       "GET",
       climate,
       base::fail("timed out"),
       {kRocketGui, command("auto_conditioning_start"), kRocketClimate},
       "There was an error getting your Climate State.",
       "timed out"},
      {"set_temps refused",
       "!climate 70 on",
       "POST",
       kRocket + "/command/set_temps",
       tesla::reply(200, teslaFixture("command_fail.json")),
       {kRocketGui, setTemps("21")},
       "There was an error setting your Climate.",
       "already_max_range"},
      {"start refused after set_temps",
       "!climate 70 off",
       "POST",
       kRocket + "/command/auto_conditioning_start",
       tesla::reply(200, teslaFixture("command_fail.json")),
       {kRocketGui, setTemps("21"), command("auto_conditioning_start")},
       "There was an error starting your Climate.",
       "already_max_range"},
      {"start refused",
       "!climate on 70",
       "POST",
       kRocket + "/command/auto_conditioning_start",
       tesla::reply(500, "<html>oops</html>"),
       {kRocketGui, command("auto_conditioning_start")},
       "There was an error starting your Climate.",
       "500 Internal Server Error"},
      {"stop refused",
       "!climate off 70",
       "POST",
       kRocket + "/command/auto_conditioning_stop",
       tesla::reply(200, teslaFixture("command_fail.json")),
       {kRocketGui, command("auto_conditioning_stop")},
       "There was an error turning off your Climate.",
       "already_max_range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    link();
    // The prepared replies outlast fresh(), so the failing reply of the case before would still be
    // in place. Each case therefore puts back the good replies for the five paths first.
    tesla.answer("GET", gui, 200, guiSettings("F"));
    tesla.answer("GET", climate, 200, rocketClimate());
    tesla.answer("POST", kRocket + "/command/set_temps", 200, teslaFixtureJson("command_ok.json"));
    tesla.answer("POST", kRocket + "/command/auto_conditioning_start", 200,
                 teslaFixtureJson("command_ok.json"));
    tesla.answer("POST", kRocket + "/command/auto_conditioning_stop", 200,
                 teslaFixtureJson("command_ok.json"));
    // Has to come after the good replies, because the last answer given for a method and path is
    // the one that counts.
    tesla.answer(c.method, c.path, c.reply);
    say(c.text);
    // One line in all: a message that fails halfway gets no climate report besides the failure
    // sentence.
    EXPECT_EQ(chatOut(), Lines{"send: " + failure(c.sentence)});
    Lines expected = {kList};
    expected.insert(expected.end(), c.requests.begin(), c.requests.end());
    EXPECT_EQ(teslaRequests(), expected);
    EXPECT_EQ(logged(), Lines{"Error: <tracker 1>: " + c.logged});
  }
}

}  // namespace
