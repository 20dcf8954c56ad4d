// The clear replies (CORVANE_REPLIES=clear), through the handlers: the reason instead of a code,
// an answer to every command that names the car of a family with several, cars chosen by name in
// any letter case, help and plain refusals of mistakes, delayed commands that can be listed and
// cancelled, and linking that removes the message with the secret.
#include <regex>

#include "base/time_text.h"
#include "handler_fixture.h"

namespace {

using namespace bottest;

// Runs commands with the clear replies switched on and checks three outputs for each: the sentence
// in chat, the audit line in the log, and what reaches the log channel. A command that works or is
// refused for a mistake leaves an Info line and nothing in the channel; a failure is a Warning or
// an Error and goes there, with @everyone when the operator must act. As the reads return only new
// output, several say() calls can be checked together, in order. link() puts the team's token in
// place, and tests that leave it out cover teams without an account.
class Clear : public HandlerTest {
 protected:
  Clear() { useClearReplies(); }
};

// Written as teslaRequests() prints a request, method and path with one blank between, so it
// serves both as an expected line and as the address of a canned answer.
const std::string kHonk = "POST " + kRocket + "/command/honk_horn";
const std::string kList = "GET /api/1/vehicles";
// The due time and the zone it is told in.
const std::regex kDue(" at [A-Z][a-z]{2} [ 123][0-9] \\d\\d:\\d\\d:\\d\\d [A-Za-z0-9+-]+ ");

// The pattern takes in the blank on each side of the due time and the replacement puts both back.
// A time followed by a comma, as !pending prints it, does not match, so that test has a pattern of
// its own.
Lines withoutDueTimes(const Lines& lines) {
  Lines out;
  for (const std::string& l : lines) out.push_back(std::regex_replace(l, kDue, " at <due> "));
  return out;
}

// Takes the response by value, so the header is added to a copy and the caller's response stays as
// it was.
tesla::HttpResponse withHeader(tesla::HttpResponse r, const std::string& name,
                               const std::string& value) {
  r.headers.emplace_back(name, value);
  return r;
}

// Builds the answer of a car that was reached but declined: the HTTP status is 200, and only
// "result": false with a reason tells it from a success.
std::string refusal(const std::string& reason) {
  return Json{{"response", {{"result", false}, {"reason", reason}}}}.dump();
}

// The cause the bot can tell is told as that, with what to do; an unknown one keeps the
// tracker. No contact is named but for the unknown.
TEST_F(Clear, AFailureSaysWhatHappenedAndWhatToDo) {
  // The answer is a Result, so a case can stand for a connection that failed as well as for any
  // HTTP reply.
  struct Case {
    const char* name;
    std::string command;
    std::string path;
    base::Result<tesla::HttpResponse> answer;
    std::string reply;
    bool pages;  // the operator must act: an @everyone line
  };
  const std::string start = "POST " + kRocket + "/command/charge_start";
  // Several answers lead to one sentence: a 408 and the signing proxy's 500 both mean asleep, and
  // a 403 and a 200 with a failure both mean signed commands only. Waiting times are rounded to a
  // fitting unit: 30 stays "30 seconds", 600 becomes "about 10 minutes", and a date is repeated as
  // it came. A reason that is not a plain code word is told as "not given", so markup or links
  // from outside do not reach the chat.
  const std::vector<Case> cases = {
      {"asleep", "!honk", kHonk, tesla::reply(408, teslaFixture("error_408.json")),
       "Rocket is asleep, and I did not wake it. Wake it in the Tesla app, then try again.", false},
      {"asleep behind the signing proxy", "!honk", kHonk,
       tesla::reply(500, R"({"response":null,"error":"vehicle unavailable: vehicle is offline"})"),
       "Rocket is asleep, and I did not wake it. Wake it in the Tesla app, then try again.", false},
      {"signed commands only", "!honk", kHonk,
       tesla::reply(403, teslaFixture("error_403_command_protocol.json")),
       "Rocket takes only signed commands, which the bot cannot send as it is set up. Ask the "
       "person who runs the bot to set up Tesla's signing proxy (the Fleet API).",
       true},
      {"signed commands only, as the car says", "!honk", kHonk,
       tesla::reply(200, teslaFixture("command_fail_unsigned.json")),
       "Rocket takes only signed commands, which the bot cannot send as it is set up. Ask the "
       "person who runs the bot to set up Tesla's signing proxy (the Fleet API).",
       true},
      {"limited, Retry-After in seconds", "!honk", kHonk,
       withHeader(tesla::reply(429, "{}"), "Retry-After", "30"),
       "Tesla is limiting this account's requests just now. Try again in 30 seconds.", false},
      {"limited, Retry-After in minutes", "!honk", kHonk,
       withHeader(tesla::reply(429, "{}"), "Retry-After", "600"),
       "Tesla is limiting this account's requests just now. Try again in about 10 minutes.", false},
      {"limited, the owner API's own words", "!honk", kHonk,
       tesla::reply(429, teslaFixture("error_429.txt")),
       "Tesla is limiting this account's requests just now. Try again in about 13 hours.", false},
      {"limited, no time given", "!honk", kHonk, tesla::reply(429, "{}"),
       "Tesla is limiting this account's requests just now. Try again in a few minutes.", false},
      {"the account paused", "!honk", kHonk,
       withHeader(tesla::reply(403, R"({"error":"account disabled: EXCEEDED_LIMIT"})"),
                  "Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"),
       "Tesla has paused this account's requests for going over its limits. Try again after "
       "Wed, 21 Oct 2026 07:28:00 GMT.",
       false},
      {"already charging", "!startcharge", start, tesla::reply(200, refusal("is_charging")),
       "Rocket is charging already.", false},
      {"fully charged", "!startcharge", start, tesla::reply(200, refusal("complete")),
       "Rocket is fully charged already.", false},
      {"plugged out", "!startcharge", start, tesla::reply(200, refusal("disconnected")),
       "Rocket is not plugged in. Plug it in, then try again.", false},
      {"not charging", "!stopcharge", "POST " + kRocket + "/command/charge_stop",
       tesla::reply(200, refusal("not_charging")),
       "Rocket is not charging, so there was nothing to stop.", false},
      {"another reason of the car's", "!honk", kHonk, tesla::reply(200, refusal("user_present")),
       "Rocket did not do it; Tesla's reason: user_present.", false},
      {"a reason that is no code word", "!honk", kHonk,
       tesla::reply(200, refusal("<b>see https://x</b>")),
       "Rocket did not do it; Tesla's reason: not given.", false},
      {"Tesla out of reach", "!honk", kHonk,
       base::fail(base::Cause::unreachable, "owner.test: could not connect"),
       "I could not reach Tesla just now. Try again in a few minutes.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    cannedTesla();
    link();
    // Splits at the first blank: "POST /api/..." gives the method before it and the path after it.
    const std::size_t blank = c.path.find(' ');
    // Set after cannedTesla(), so that it takes the place of the canned answer for this one path
    // while the vehicle list still works.
    tesla.answer(c.path.substr(0, blank), c.path.substr(blank + 1), c.answer);
    say(c.command);
    EXPECT_EQ(chatOut(), Lines{"send: " + c.reply});
    const Lines log = logged();
    ASSERT_EQ(log.size(), 1u) << testing::PrintToString(log);
    const std::string head = c.pages ? "Error: " : "Warning: ";
    const std::string what = c.command == "!honk" ? "honk" : c.command.substr(1);
    // rfind() with position 0 tests for a prefix. The rest of the line is the technical cause,
    // which the case does not pin down.
    EXPECT_EQ(log[0].rfind(head + "alice in quillmoor.family: " + what + " on Rocket: failed: ", 0),
              0u)
        << log[0];
    // The channel gets the very line that was logged, with @everyone in front only when the
    // operator has to do something.
    EXPECT_EQ(channelLog(), Lines{(c.pages ? "@everyone " : "") + log[0]});
  }
}

// A 500 without a known cause keeps the general sentence and its tracker. Two log lines come of
// it, the Error with the cause and the Info audit line with the same tracker, so that the code a
// member quotes leads to both.
TEST_F(Clear, AnUnknownFailureKeepsTheTrackerAndNamesTheCar) {
  link();
  tesla.answer("POST", kRocket + "/command/honk_horn", 500, Json{{"error", "internal"}});
  say("!honk");
  EXPECT_EQ(chatOut(), Lines{"send: Rocket: " + failure("There was an error honking your horn.")});
  const Lines log = logged();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].rfind("Error: <tracker 1>: ", 0), 0u) << log[0];
  EXPECT_EQ(log[1],
            "Info: alice in quillmoor.family: honk on Rocket: failed with code <tracker 1>");
  EXPECT_EQ(channelLog(), Lines{"@everyone " + log[0]}) << "the audit line stays in the file";
}

// With one car the name would add nothing, so the replies say "the car", or "The car" at the start
// of a sentence, and the tracker sentence has no "Rocket: " before it.
TEST_F(Clear, AnAccountWithOneCarHearsOfTheCar) {
  tesla.answer("GET", "/api/1/vehicles", 200,
               vehicleList({{1514029006966957156ULL, "5YJSA1CN5CFP01657", "Rocket"}}));
  link();
  say("!lock");
  EXPECT_EQ(chatOut(), Lines{"send: I've locked the car."});
  say("!honk");
  EXPECT_EQ(chatOut(), Lines{"send: I've honked the car's horn!"});
  tesla.answer("POST", kRocket + "/command/honk_horn", 408, teslaFixtureJson("error_408.json"));
  say("!honk");
  EXPECT_EQ(chatOut(), Lines{"send: The car is asleep, and I did not wake it. Wake it in the "
                             "Tesla app, then try again."});
  // A later answer for the same method and path replaces the earlier one, so the 408 above no
  // longer applies.
  tesla.answer("POST", kRocket + "/command/honk_horn", 500, Json{{"error", "internal"}});
  say("!honk");
  EXPECT_EQ(chatOut(), Lines{"send: " + failure("There was an error honking your horn.")});
}

TEST_F(Clear, EveryCommandAnswersAndNamesOneOfSeveralCars) {
  // The rows run in order over one store. !disablestart removes the password, !enable accept pw
  // stores one, and !start Comet then needs it; !reset comes last because it wipes both keys. The
  // audit line uses the main command name whatever alias was typed: "!boot" is logged as trunk,
  // "!blink" as flash.
  struct Case {
    std::string text;
    Lines chat;  // besides the reply
    std::string reply;
    std::string audit;  // the command and car, as the audit line names them
  } cases[] = {
      {"!lock", {}, "I've locked Rocket.", "lock on Rocket"},
      {"!unlock Comet", {}, "I've unlocked Comet.", "unlock on Comet"},
      {"!trunk front", {}, "I've opened Rocket's front trunk.", "trunk on Rocket"},
      {"!boot rear comet", {}, "I've opened Comet's rear trunk.", "trunk on Comet"},
      {"!startcharge", {}, "I've started charging Rocket.", "startcharge on Rocket"},
      {"!stopc Rocket", {}, "I've stopped charging Rocket.", "stopcharge on Rocket"},
      {"!honk", {}, "I've honked Rocket's horn!", "honk on Rocket"},
      {"!blink Comet", {}, "I've flashed Comet's lights!", "flash on Comet"},
      {"!climate on",
       {},
       "Rocket's climate is off; it is set to 71.6°F, and 68.9°F inside.",
       "climate on Rocket"},
      {"!temp Comet",
       {},
       "Comet's climate is off; it is set to 22.8°C, and 27.0°C inside.",
       "temp on Comet"},
      {"!disablestart",
       {"kvDelete startPass"},
       "Remote start is off, and the password is no longer stored.",
       "disablestart"},
      {"!enable accept pw",
       {"delete 42", "kvPut startPass = pw"},
       "Remote start is on: !start starts the car. The password stays in this team's store "
       "until !disablestart. I deleted your message, as it held a password.",
       "enablestart"},
      {"!start Comet", {}, "I've started Comet: drive off within two minutes.", "start on Comet"},
      {"!reset",
       {"kvDelete authtok", "kvDelete startPass"},
       "This team's Tesla link and remote-start password are gone.",
       "reset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Linked anew for each row, so that no row depends on the token an earlier one left or
    // removed.
    link();
    say(c.text);
    // Store calls and the deletion come before the reply, because the sentence tells what was
    // done. For !enable the message is deleted before its password is stored.
    Lines expected = c.chat;
    expected.push_back("send: " + c.reply);
    EXPECT_EQ(chatOut(), expected);
    EXPECT_EQ(logged(), Lines{"Info: alice in quillmoor.family: " + c.audit + ": done"});
    EXPECT_EQ(channelLog(), Lines{});
  }
}

// The whole name must match, though letter case and repeated blanks do not count: "GREEN  GHOST"
// finds Green Ghost, while "Green" alone does not. An unknown name does not fall back to the first
// car, as a missing name does; the refusal lists the cars with their VINs so that the member can
// correct it.
TEST_F(Clear, ACarIsChosenByNameOrVinInAnyCaseAndAnUnknownNameIsRefused) {
  // Gives the car behind kComet another name. "Comet" is therefore unknown in this test, although
  // requests for Green Ghost go to kComet's path.
  tesla.answer("GET", "/api/1/vehicles", 200,
               vehicleList({{1514029006966957156ULL, "5YJSA1CN5CFP01657", "Rocket"},
                            {3744071296011844208ULL, "5YJ3E1EA7KF317402", "Green Ghost"}}));
  link();
  const std::string cars =
      "Its cars: Rocket (VIN 5YJSA1CN5CFP01657), Green Ghost (VIN 5YJ3E1EA7KF317402).";
  // A refused name costs one request, the vehicle list that it is checked against. The name
  // "100%s" must come back letter for letter, which shows that it is not taken for a format
  // string.
  struct Case {
    std::string text;
    std::string reply;
    Lines requests;
  } cases[] = {
      {"!honk green ghost",
       "I've honked Green Ghost's horn!",
       {kList, "POST " + kComet + "/command/honk_horn"}},
      {"!honk GREEN  GHOST",
       "I've honked Green Ghost's horn!",
       {kList, "POST " + kComet + "/command/honk_horn"}},
      {"!honk 5yj3e1ea7kf317402",
       "I've honked Green Ghost's horn!",
       {kList, "POST " + kComet + "/command/honk_horn"}},
      {"!honk rocket", "I've honked Rocket's horn!", {kList, kHonk}},
      {"!honk", "I've honked Rocket's horn!", {kList, kHonk}},
      {"!honk Comet",
       "This account has no car called \"Comet\", so I sent nothing. " + cars,
       {kList}},
      {"!honk Green",
       "This account has no car called \"Green\", so I sent nothing. " + cars,
       {kList}},
      {"!trunk rear Nova",
       "This account has no car called \"Nova\", so I sent nothing. " + cars,
       {kList}},
      {"!startcharge 100%s",
       "This account has no car called \"100%s\", so I sent nothing. " + cars,
       {kList}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    say(c.text);
    EXPECT_EQ(chatOut(), Lines{"send: " + c.reply});
    EXPECT_EQ(teslaRequests(), c.requests);
    EXPECT_EQ(channelLog(), Lines{});
  }
}

// Each line is the command with sample arguments, its aliases in brackets and its description, in
// catalogue order. The text is compared whole, so a change to any entry must be made here too. The
// team is not linked: help needs neither a token nor a request.
TEST_F(Clear, HelpListsTheCatalogueWithItsArguments) {
  say("!help");
  EXPECT_EQ(chatOut(),
            Lines{"send: Commands:"
                  "\n!authenticate you@example.com S3cr3t!! (also !auth): Authenticate with "
                  "Tesla, please use exploding message."
                  "\n!reset: reset bot data"
                  "\n!list (also !cars): list account vehicles"
                  "\n!honk (also !beep): honk your vehicle horn"
                  "\n!charge (also !battery): charge status"
                  "\n!flash (also !blink): flash your lights"
                  "\n!climate 64 (also !ac): Set the climate temp, or turn 'on' or 'off'"
                  "\n!temp (also !currenttemp): Get current temp state/settings"
                  "\n!lock: Lock your vehicle"
                  "\n!unlock: Unlock your vehicle"
                  "\n!enablestart accept S3cr3t!! (also !enable): Enable starting your vehicle"
                  "\n!disablestart (also !disable): Remove your password from KVStore"
                  "\n!start (also !remotestart): Start your vehicle, if enabled"
                  "\n!trunk front (also !boot): Open your trunk, front or rear"
                  "\n!startcharge (also !startc): Start charging (if plugged in)"
                  "\n!stopcharge (also !stopc): Stop charging (if plugged in)"
                  "\n!in 2h3m startcharge (also !delay, !wait): Delay a command to run at another "
                  "time."
                  "\n!help: List the commands"
                  "\n!pending: List this team's delayed commands"
                  "\n!cancel 2: Cancel a delayed command"});
  EXPECT_EQ(logged(), Lines{"Info: alice in quillmoor.family: help: done"});
  EXPECT_EQ(teslaRequests(), Lines{});
}

// Mistakes get a plain sentence: no tracker, no contact, nothing in the log channel, and nothing
// sent to a car.
TEST_F(Clear, MistakesGetAPlainRefusal) {
  link();
  // The start that both climate refusals share; the limits follow it in the unit of the car's
  // display.
  const std::string range = "That is outside the car's range: give ";
  // Most mistakes are found from the words alone, before any request. Two kinds need the car: a
  // temperature is judged in the display's unit, so 95 is above 82 °F for Rocket and 10 is below
  // 15 °C for Comet, and !startcharge reads the charge state and stops before the command. Command
  // names are matched by exact letter case, and "!Honk" only gets a suggestion. In "!auth"
  // followed by a tab the tab does not split words, so there is no suggestion, but the message is
  // deleted all the same.
  struct Case {
    std::string text;
    Lines chat;
    // The full list of requests, so a command that slipped through to a car would show up here.
    Lines requests;
  } cases[] = {
      {"!hnok",
       {"send: I don't know that command (did you mean !honk?). Send !help for the list."},
       {}},
      {"!Honk",
       {"send: I don't know that command (did you mean !honk?). Send !help for the list."},
       {}},
      {"!stratcharge now",
       {"send: I don't know that command (did you mean !startcharge?). Send !help for the list."},
       {}},
      {"!xyzzy", {"send: I don't know that command. Send !help for the list."}, {}},
      // It may be a password mistyped after a command that takes one.
      {"!Auth me@example.com pw",
       {"delete 42",
        "send: I don't know that command (did you mean !auth?). Send !help for the "
        "list. I deleted your message, as it may hold a password."},
       {}},
      {"!auth\tme@example.com\tpw",
       {"delete 42",
        "send: I don't know that command. Send !help for the list. I deleted your "
        "message, as it may hold a password."},
       {}},
      {"hello there", {}, {}},
      {"!", {}, {}},
      {"!!! ", {}, {}},
      {"in 1H honk",
       {"send: I can't read that delay. Write a number and a unit, such as 45s, 10m or 1h30m: !in "
        "10m startcharge."},
       {}},
      {"in",
       {"send: I can't read that delay. Write a number and a unit, such as 45s, 10m or "
        "1h30m: !in 10m startcharge."},
       {}},
      {"in -5m honk",
       {"send: A delay cannot be negative. Write it like 10m: !in 10m startcharge."},
       {}},
      {"in 5m", {"send: Say what to run after the delay, such as !in 10m startcharge."}, {}},
      {"in 5m honkk",
       {"send: After the delay comes no command I know (did you mean !honk?), so I scheduled "
        "nothing. Send !help for the list."},
       {}},
      {"in 5m Auth me@example.com pw",
       {"send: After the delay comes no command I know (did you mean !auth?), so I scheduled "
        "nothing. Send !help for the list."},
       {}},
      {"!climate 21C",
       {"send: Give the temperature as a plain number in the unit the car's display shows, such as "
        "!climate 70 (°F) or !climate 21 (°C)."},
       {}},
      {"!climate 70F Comet",
       {"send: Give the temperature as a plain number in the unit the car's display shows, such as "
        "!climate 70 (°F) or !climate 21 (°C)."},
       {}},
      {"!climate warm",
       {"send: Say !climate on, !climate off, or a temperature such as !climate 70."},
       {}},
      {"!climate 95",
       {"send: " + range + "59 to 82 (°F, as its display shows)."},
       {kList, "GET " + kRocket + "/data_request/gui_settings"}},
      {"!climate 10 Comet",
       {"send: " + range + "15 to 28 (°C, as its display shows)."},
       {kList, "GET " + kComet + "/data_request/gui_settings"}},
      {"!trunk", {"send: Say which trunk: !trunk front or !trunk rear."}, {}},
      {"!trunk Comet", {"send: Say which trunk: !trunk front or !trunk rear."}, {}},
      {"!enablestart pw",
       {"delete 42",
        "send: To turn remote start on, send !enablestart accept "
        "PASSWORD as an exploding message: the bot then keeps the "
        "Tesla password in this team's store. I deleted your "
        "message, as it held a password."},
       {}},
      {"!startcharge Comet",
       {"send: Comet is not plugged in to a home or destination charger (L1/L2), so I sent "
        "nothing."},
       {kList, "GET " + kComet + "/data_request/charge_state"}},
      {"!cancel",
       {"send: Say which delayed command to cancel, such as !cancel 2: !pending lists "
        "them."},
       {}},
      {"!cancel 7",
       {"send: No delayed command #7 is waiting in this team: !pending lists them."},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    say(c.text);
    EXPECT_EQ(chatOut(), c.chat);
    EXPECT_EQ(teslaRequests(), c.requests);
    EXPECT_EQ(channelLog(), Lines{}) << "nothing for the log channel";
    // Checks the form of whatever was logged and not how many lines there are, because ordinary
    // chat such as "hello there" need not leave a line.
    for (const std::string& line : logged()) {
      EXPECT_EQ(line.rfind("Info: alice in quillmoor.family: ", 0), 0u) << line;
      EXPECT_NE(line.find(": refused: "), std::string::npos) << line;
    }
  }
  say("!honk");
  EXPECT_EQ(chatOut(), Lines{"send: I've honked Rocket's horn!"}) << "nothing was left waiting";
}

// The reply spells out the operator's command with this team's own name, ready to copy. Not being
// linked counts as a refusal, so it is an Info line rather than a Warning.
TEST_F(Clear, ATeamWithoutALinkIsToldHowToLinkOne) {
  say("!honk");
  EXPECT_EQ(chatOut(),
            Lines{"send: This team has no Tesla account linked yet. Send !auth token "
                  "REFRESH_TOKEN as an exploding message, or ask the person who runs the bot to "
                  "run: corvane link quillmoor.family"});
  EXPECT_EQ(logged(), Lines{"Info: alice in quillmoor.family: honk: refused: not linked"});
}

// With a delay of 0 the command runs within the same say(), so its confirmation and its result can
// be read together. The delayed reply starts with its number and command, since it may come long
// after the message that asked for it.
TEST_F(Clear, DelayedCommandsShowTheZoneNameThemselvesAndCanBeListedAndCancelled) {
  link();
  say("in 0 honk Comet");
  EXPECT_EQ(withoutDueTimes(chatOut()),
            (Lines{"send: I will run honk Comet at <due> (delayed command #1; !cancel 1 "
                   "cancels it).",
                   "send: Delayed command #1 (honk Comet): I've honked Comet's horn!"}));
  // The log order differs from the chat order: the confirmation is sent before the honk runs, but
  // the audit line of "in" is written after it.
  EXPECT_EQ(logged(), (Lines{"Info: alice in quillmoor.family: delayed #1 honk on Comet: done",
                             "Info: alice in quillmoor.family: in: scheduled #1"}));

  // A delay inside a delay: each level's reply names the delayed command it belongs to.
  say("in 0 in 0 auth me@example.com pw");
  // Each number here is #1, because a number is free again once its command has started to run.
  // Every echo of the inner !auth hides its two words as "***** *****", at both levels, and the
  // message is deleted only when !auth itself runs.
  EXPECT_EQ(withoutDueTimes(chatOut()),
            (Lines{"send: I will run in 0 auth ***** ***** at <due> (delayed command #1; !cancel "
                   "1 cancels it).",
                   "send: Delayed command #1 (in 0 auth ***** *****): I will run auth ***** ***** "
                   "at <due> (delayed command #1; !cancel 1 cancels it).",
                   "delete 42",
                   "send: Delayed command #1 (auth ***** *****): This team is already linked to a "
                   "Tesla account (send !reset first to link another one). I deleted your "
                   "message, as it held a password."}));
  (void)logged();

  // These two delays are far longer than the test, so both commands stay waiting and get the
  // numbers 1 and 2.
  say("in 1h startcharge Rocket");
  say("!delay 2h30m honk");
  const Lines confirmations = chatOut();
  ASSERT_EQ(confirmations.size(), 2u);
  // The due time with its zone, as the confirmation and the list show it.
  const std::regex zone(
      "send: I will run honk at ([A-Z][a-z]{2} [ 123][0-9] \\d\\d:\\d\\d:\\d\\d [A-Za-z0-9+-]+) "
      "\\(delayed command #2; !cancel 2 cancels it\\)\\.");
  std::smatch due;
  // The match keeps positions within confirmations[1] instead of a copy, so confirmations must
  // stay alive and unchanged while due is used below.
  ASSERT_TRUE(std::regex_match(confirmations[1], due, zone)) << confirmations[1];
  say("!pending");
  const Lines listed = chatOut();
  ASSERT_EQ(listed.size(), 1u);
  // Replaces the times in all entries to compare the layout. The next check then makes sure that
  // the time shown for #2 is the very text of its confirmation.
  EXPECT_EQ(std::regex_replace(listed[0], std::regex(", at [^,]+, "), ", at <due>, "),
            "send: Delayed commands waiting in this team:"
            "\n#1 startcharge Rocket, at <due>, from alice"
            "\n#2 honk, at <due>, from alice");
  EXPECT_NE(listed[0].find("#2 honk, at " + due[1].str() + ", from alice"), std::string::npos);
  say("!cancel 1");
  // Accepts the number with "#" too, as the list prints it. It is refused only because the line
  // before has already cancelled it, and #2 keeps its number afterwards.
  say("!cancel #1");
  say("!pending");
  EXPECT_EQ(chatOut(),
            (Lines{"send: Cancelled delayed command #1 (startcharge Rocket).",
                   "send: No delayed command #1 is waiting in this team: !pending lists them.",
                   "send: Delayed commands waiting in this team:\n#2 honk, at " + due[1].str() +
                       ", from alice"}));
  // Starting over cancels what waits.
  say("!reset");
  say("!pending");
  // Counts one cancelled command, since only #2 was still waiting when !reset came.
  EXPECT_EQ(chatOut(),
            (Lines{"kvDelete authtok", "kvDelete startPass",
                   "send: This team's Tesla link and remote-start password are gone. The delayed "
                   "commands that were waiting (1) are cancelled too.",
                   "send: No delayed commands are waiting in this team."}));
  EXPECT_EQ(context.settings.pending->list(kTeam).size(), 0u);
  // Covers the whole test, as the requests were not read before. Only the first honk reached
  // Tesla; the cancelled commands left no trace there.
  EXPECT_EQ(teslaRequests(), (Lines{kList, "POST " + kComet + "/command/honk_horn"}));
}

// !auth deletes the member's message as soon as it is read, and says whether it could.
TEST_F(Clear, LinkingRemovesTheMessageWithTheSecretAndSaysSo) {
  // The endings start with a blank because they are appended to a finished sentence. They name
  // what the message held, a token here and a password further down.
  const std::string deletedToken = " I deleted your message, as it held a token.";
  const std::string couldNot =
      " I could not delete your message: please delete it yourself, as it holds a token.";
  const std::string allSet =
      "send: You're all set! This team is linked to the Tesla account: !list shows its cars.";
  // The deletion comes before the exchange and the store, so the secret is not left standing in
  // the chat while Tesla is asked.
  say("!auth token NA_2b4fd1c0e9a8f7b6c5d4e3f2a1b0c9d8");
  EXPECT_EQ(chatOut(), (Lines{"delete 42", "kvPut authtok = " + chat->stored("authtok"),
                              allSet + deletedToken}));
  EXPECT_EQ(logged(), (Lines{"Debug: Token created for alice",
                             "Info: alice in quillmoor.family: "
                             "authenticate: done"}));

  // The link already exists, so the token is not exchanged, but the message held a secret and is
  // deleted just the same.
  say("!auth token NA_2b4fd1c0e9a8f7b6c5d4e3f2a1b0c9d8");
  EXPECT_EQ(chatOut(), (Lines{"delete 42",
                              "send: This team is already linked to a Tesla account "
                              "(send !reset first to link another one)." +
                                  deletedToken}));
  (void)logged();

  fresh();
  // A failed deletion does not stop the linking. The token is still tried, and the reply ends by
  // asking the member to delete the message.
  chat->fail("delete", "not allowed");
  tesla.answer("POST", "/oauth2/v3/token", 401,
               teslaFixtureJson("token_error_login_required.json"));
  say("!auth token NA_0123456789abcdef0123456789abcdef");
  EXPECT_EQ(chatOut(), (Lines{"delete 42 (failed)",
                              "send: Tesla refused that token: it may be used up or revoked. Get a "
                              "new refresh token and send !auth token REFRESH_TOKEN, or ask the "
                              "person who runs the bot to run: corvane link quillmoor.family" +
                                  couldNot}));
  // The sign-in writes its own Critical line, and the handler adds a Warning with the user and
  // team. Only the second goes to the channel, so one failure is not announced twice.
  const Lines log = logged();
  ASSERT_EQ(log.size(), 2u) << testing::PrintToString(log);
  EXPECT_EQ(log[0].rfind("Critical: ", 0), 0u);
  EXPECT_EQ(log[1].rfind("Warning: alice in quillmoor.family: authenticate: failed: ", 0), 0u);
  EXPECT_EQ(channelLog(), Lines{log[1]}) << "once, paging nobody";

  fresh();
  // A refused password keeps the general sentence with a tracker, unlike a refused token, which
  // has advice of its own. Its Error line reaches the channel without @everyone.
  say("!auth " + kOwner + " wrong-password");
  EXPECT_EQ(chatOut(), (Lines{"delete 42", "send: " + failure("There was an error logging in.") +
                                               " I deleted your message, as it held a password."}));
  EXPECT_EQ(channelLog(),
            Lines{"Error: <tracker 1>: Tesla sign-in failed: wrong username or password"});
  EXPECT_EQ(signIns(), Lines{kOwner + " wrong-password"});

  fresh();
  // One word after !auth may already be a secret, so that message is deleted. The bare !auth that
  // follows holds none: its message stays, and the reply says nothing about deleting.
  say("!auth me@example.com");
  say("!auth");
  EXPECT_EQ(chatOut(),
            (Lines{"delete 42",
                   "send: Send !auth token REFRESH_TOKEN, or !auth EMAIL PASSWORD for an account "
                   "without two-step sign-in, best as an exploding message. I deleted your "
                   "message, as it held a password.",
                   "send: Send !auth token REFRESH_TOKEN, or !auth EMAIL PASSWORD for an account "
                   "without two-step sign-in, best as an exploding message."}));
  EXPECT_EQ(signIns(), Lines{});
}

// The three commands of the clear replies exist only there; each entry says whether its words
// are a secret, as the seed catalogue's do.
TEST_F(Clear, TheCatalogueAddsHelpPendingAndCancel) {
  // The 17 commands of setupCommands() plus the three added here.
  ASSERT_EQ(context.commands.size(), 20u);
  const std::vector<bot::BotCommand> seed = bot::setupCommands();
  ASSERT_EQ(seed.size(), 17u);
  // The shared commands must keep their order and triggers, because the added ones are looked up
  // below by position, from index 17 on.
  for (std::size_t i = 0; i < seed.size(); ++i) {
    EXPECT_EQ(context.commands[i].Advert.Commands.at(0).Name, seed[i].Advert.Commands.at(0).Name);
    EXPECT_EQ(context.commands[i].Triggers, seed[i].Triggers);
  }
  const char* added[] = {"help", "pending", "cancel"};
  for (std::size_t i = 0; i < 3; ++i) {
    const bot::BotCommand& c = context.commands[17 + i];
    EXPECT_EQ(c.Advert.Commands.at(0).Name, added[i]);
    EXPECT_EQ(c.Advert.Type, "public");
    // The words after these three commands are a name or a number at most, nothing that would have
    // to be hidden or deleted.
    EXPECT_FALSE(c.CarriesSecret);
    EXPECT_FALSE(c.CarriesCommand);
  }
  useClearReplies();
  // The reply mode and the command list are separate settings, so both are set back. With the seed
  // list in place, !help and !pending are unknown words, and this mode passes over them in silence
  // where the clear replies would answer.
  context.settings.replies = bot::ReplyMode::seed;
  context.commands = bot::setupCommands();
  say("!help");
  say("!pending");
  EXPECT_EQ(chatCalls(), Lines{}) << "no such commands in seed mode";
}

}  // namespace
