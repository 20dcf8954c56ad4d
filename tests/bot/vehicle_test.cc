// Vehicle selection and every command that acts on a car once.
#include "handler_fixture.h"

namespace {

using namespace bottest;

// The constructor links the team, so a test starts with a token stored. A test that needs an
// unlinked team calls fresh() first, which drops that link, and one that needs a clean linked team
// calls fresh() and then link().
class Vehicles : public HandlerTest {
 protected:
  Vehicles() { link(); }
};

// The listing's entry in teslaRequests(). A command that acts on a car sends it first, so it opens
// the expected requests below.
const std::string kList = "GET /api/1/vehicles";

TEST_F(Vehicles, ListShowsEveryVehicleAsAssembled) {
  say("!cars");
  EXPECT_EQ(chatOut(), Lines{"send: Detected vehicles for account: ```VIN: 5YJSA1CN5CFP01657\n"
                             "Name: Rocket\n\nVIN: 5YJ3E1EA7KF317402\nName: Comet\n\n```"});
  // teslaRequests() and chatOut() hand over what has gathered since their last call, so the second
  // listing below is compared on its own.
  EXPECT_EQ(teslaRequests(), Lines{kList});
  // Sent as assembled: a "%" in a name reaches the chat unchanged.
  tesla.answer("GET", "/api/1/vehicles", 200, vehicleList({{1, "V%sIN", "100%"}}));
  say("!list");
  EXPECT_EQ(chatOut(),
            Lines{"send: Detected vehicles for account: ```VIN: V%sIN\nName: 100%\n\n```"});
  EXPECT_EQ(logged(), Lines{});
}

TEST_F(Vehicles, AnAccountWithoutVehicles) {
  tesla.answer("GET", "/api/1/vehicles", 200, Json{{"response", Json::array()}, {"count", 0}});
  say("!list");
  EXPECT_EQ(chatOut(), Lines{"send: Detected vehicles for account: ``````"});
  for (const char* text : {"!honk", "!charge", "!temp", "!climate 70", "!start", "!trunk rear"}) {
    SCOPED_TRACE(text);
    say(text);
    EXPECT_EQ(chatOut(), Lines{"send: Your Tesla account has no vehicles."});
  }
  // Takes in the requests of the whole loop: the commands got as far as the list and sent nothing
  // to a car.
  for (const std::string& r : teslaRequests()) EXPECT_EQ(r, kList);
  EXPECT_EQ(logged(), Lines{});
}

// The team's token is read twice per command, once to tell whether the team is linked and once
// for the token itself, each a request of its own; an unlinked team's is read once.
TEST_F(Vehicles, TheTokenIsReadTwicePerCommand) {
  say("!honk");
  EXPECT_EQ(chatCalls(), (Lines{"kvGet authtok", "kvGet authtok", "send: I've honked your horn!"}));
  // Drops the link made by the constructor, so the second command stops after its first read of
  // the token.
  fresh();
  say("!honk");
  EXPECT_EQ(chatCalls(), (Lines{"kvGet authtok", "send: You are not authenticated."}));
}

TEST_F(Vehicles, WithoutALinkNothingIsAskedOfTesla) {
  fresh();
  for (const char* text :
       {"!list", "!honk", "!flash", "!lock", "!unlock", "!charge", "!startcharge", "!stopcharge",
        "!temp", "!climate 70", "!start", "!trunk front"}) {
    SCOPED_TRACE(text);
    say(text);
    EXPECT_EQ(chatOut(), Lines{"send: You are not authenticated."});
  }
  EXPECT_EQ(teslaRequests(), Lines{});
  EXPECT_EQ(logged(), Lines{});
}

// The word must equal a car's name, case included, or its VIN. Anything else falls back to the
// first car without a complaint: "comet" and "nobody" match nothing, and "Comet now" is three
// words with the command, so all of them honk Rocket.
TEST_F(Vehicles, TheSecondWordPicksTheVehicle) {
  struct Case {
    const char* text;
    // A reference to one of the fixture's path constants, which outlive the table.
    const std::string& car;
  } cases[] = {{"!honk", kRocket},           {"!honk Comet", kComet},
               {"!honk comet", kRocket},     {"!honk 5YJ3E1EA7KF317402", kComet},
               {"!honk Comet now", kRocket}, {"!beep nobody", kRocket},
               {"!honk ", kRocket}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    say(c.text);
    EXPECT_EQ(chatOut(), Lines{"send: I've honked your horn!"});
    std::vector<tesla::HttpRequest> sent = tesla.takeRaw();
    // Stops here on a wrong count, because sent[1] is read next: sent[0] is the listing, sent[1]
    // the command.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].method, "POST");
    EXPECT_EQ(sent[1].url, "https://owner.test" + c.car + "/command/honk_horn");
    // The listing and the command must both carry the linked access token.
    for (const tesla::HttpRequest& r : sent) {
      EXPECT_NE(
          std::find(r.headers.begin(), r.headers.end(),
                    std::pair<std::string, std::string>{"Authorization", "Bearer owner-access"}),
          r.headers.end());
    }
  }
  // The last vehicle that matches wins.
  tesla.answer("GET", "/api/1/vehicles", 200,
               vehicleList({{1, "VIN1", "Twin"}, {2, "VIN2", "Twin"}, {3, "Twin", "Other"}}));
  // Vehicles 1 and 2 match by name and vehicle 3 by its VIN, so names and VINs are compared in one
  // pass over the list and 3, the last match, gets the honk.
  say("!honk Twin");
  EXPECT_EQ(teslaRequests(), (Lines{kList, "POST /api/1/vehicles/3/command/honk_horn"}));
  EXPECT_EQ(logged(), Lines{});
}

// Runs the four commands against seven answers, 28 rounds. What the chat hears depends on the
// command, what the log says depends on the answer alone.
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
  // A refusal counts as a failure when it gives a reason: result false with an empty reason is
  // answered like a success, and so is a 200 with no body.
  struct Answer {
    const char* name;
    int status;
    std::string body;
    // Decides both the chat text and whether a log line is expected.
    bool fails;
    std::string logged;
  } answers[] = {
      {"done", 200, teslaFixture("command_ok.json"), false, ""},
      {"an empty body", 200, "", false, ""},
      {"refused without a reason", 200, R"({"response":{"result":false,"reason":""}})", false, ""},
      {"refused with a reason", 200, R"({"response":{"result":false,"reason":"user_present"}})",
       true, "user_present"},
      {"a real refusal", 200, teslaFixture("command_fail.json"), true, "already_max_range"},
      {"500 with a page", 500, "<html>oops</html>", true, "500 Internal Server Error"},
      {"408, asleep", 408, teslaFixture("error_408.json"), true,
       "408 Request Timeout: the car is asleep or offline (the bot does not wake it)"},
  };
  for (const Case& c : cases) {
    for (const Answer& a : answers) {
      SCOPED_TRACE(std::string(c.text) + ", " + a.name);
      // Restarts the tracker count too, which is why the log line below can name tracker 1 in each
      // round.
      fresh();
      link();
      const std::string path = kRocket + "/command/" + c.command;
      tesla.answer("POST", path, tesla::reply(a.status, a.body));
      say(c.text);
      // Stays empty for a lock or unlock that worked, since their success text is empty and the
      // bot then sends no message.
      Lines expected;
      if (a.fails) {
        expected.push_back("send: " + failure(c.failure));
      } else if (*c.success) {
        expected.push_back("send: " + std::string(c.success));
      }
      EXPECT_EQ(chatOut(), expected);
      EXPECT_EQ(teslaRequests(), (Lines{kList, "POST " + path}));
      EXPECT_EQ(logged(), a.fails ? Lines{"Error: <tracker 1>: " + a.logged} : Lines{});
    }
  }
}

// The argument must be front or rear to the letter: capitals, a second word, a doubled space or a
// trailing space get the usage answer.
TEST_F(Vehicles, TrunkNeedsFrontOrRear) {
  for (const char* text :
       {"!trunk", "!trunk front rear", "!trunk  front", "!boot Front", "!trunk REAR", "!trunk "}) {
    SCOPED_TRACE(text);
    say(text);
    EXPECT_EQ(chatOut(), Lines{"send: You must supply front or rear."});
  }
  // The listing may come before the argument is looked at, but no trunk command may follow it.
  for (const std::string& r : teslaRequests()) EXPECT_EQ(r, kList) << "no command";
  for (const char* which : {"front", "rear"}) {
    SCOPED_TRACE(which);
    say(std::string("!boot ") + which);
    EXPECT_EQ(chatOut(), Lines{});
    // The body is part of the recorded request, so for front the line ends in
    // {"which_trunk":"front"}.
    EXPECT_EQ(teslaRequests(), (Lines{kList, "POST " + kRocket + "/command/trunk_open " +
                                                 Json{{"which_trunk", which}}.dump()}));
  }
  // The trunk's reply is not decoded; a failed request is reported.
  tesla.answer("POST", kRocket + "/command/trunk_open", 200,
               Json{{"response", {{"result", false}, {"reason", "nope"}}}});
  // A refusal with a reason would be reported for a honk; here it passes in silence.
  say("!trunk rear");
  EXPECT_EQ(chatOut(), Lines{});
  // No HTTP answer at all, which is the kind of failure the trunk does report.
  tesla.answer("POST", kRocket + "/command/trunk_open", base::fail("connection reset"));
  say("!trunk rear");
  EXPECT_EQ(chatOut(), Lines{"send: " + failure("There was an error opening your trunk.")});
  EXPECT_EQ(logged(), Lines{"Error: <tracker 1>: connection reset"});
}

// The missing link does not stop the argument check, so a bare "!trunk" draws two answers, in this
// order. With a valid argument the first one stands alone.
TEST_F(Vehicles, WithoutALinkTheTrunkHearsBothAnswers) {
  fresh();
  say("!trunk");
  EXPECT_EQ(chatOut(),
            (Lines{"send: You are not authenticated.", "send: You must supply front or rear."}));
  say("!trunk front");
  EXPECT_EQ(chatOut(), Lines{"send: You are not authenticated."});
  EXPECT_EQ(teslaRequests(), Lines{});
}

TEST_F(Vehicles, AFailedListingIsReported) {
  // Set once before the loop: fresh() keeps Tesla's answers, so the listing fails in each round.
  tesla.answer("GET", "/api/1/vehicles", base::fail("could not connect"));
  for (const char* text : {"!list", "!honk", "!trunk front"}) {
    SCOPED_TRACE(text);
    fresh();
    link();
    say(text);
    // The text is the listing's own even for a honk or a trunk, and the command itself is not
    // sent.
    EXPECT_EQ(chatOut(), Lines{"send: " + failure("There was an error listing vehicles.")});
    EXPECT_EQ(teslaRequests(), Lines{kList});
    EXPECT_EQ(logged(), Lines{"Error: <tracker 1>: could not connect"});
  }
}

}  // namespace
