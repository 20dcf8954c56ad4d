// Which messages start a command: the first word, "!" removed, compared exactly with the
// catalogue's trigger words. Messages that start nothing leave no trace at all.
#include <regex>

#include "handler_fixture.h"

namespace {

using namespace bottest;

class Dispatch : public HandlerTest {};

// The delay command answers at once, so it shows whether a message was dispatched; its command
// "x" matches nothing and adds nothing.
TEST_F(Dispatch, FirstWordWithoutExclamationMarksPicksTheCommand) {
  struct Case {
    std::string text;
    bool dispatched;
  } cases[] = {
      {"in 0 x", true},   {"!in 0 x", true},    {"in! 0 x", true},      {"i!n 0 x", true},
      {"!!in 0 x", true}, {"!delay 0 x", true}, {"!wait 0 x", true},    {"In 0 x", false},
      {"IN 0 x", false},  {" in 0 x", false},   {"in\t0 x", false},     {"in\n0 x", false},
      {"!", false},       {"", false},          {"hello there", false}, {"inx 0 x", false},
  };
  const std::regex confirmation(
      "send: I will run x at [A-Z][a-z]{2} [ 123][0-9] \\d\\d:\\d\\d:\\d\\d");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    say(c.text);
    Lines got = chatCalls();
    if (c.dispatched) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_TRUE(std::regex_match(got[0], confirmation)) << got[0];
    } else {
      EXPECT_EQ(got, Lines{});
    }
    EXPECT_EQ(logged(), Lines{}) << "a message that starts nothing must not be logged";
  }
  EXPECT_EQ(teslaRequests(), Lines{});
}

TEST_F(Dispatch, AMessageWithoutTextStartsNothing) {
  for (const char* type : {"attachment", "reaction", "edit", "delete"}) {
    SCOPED_TRACE(type);
    keybase::ChatMessage m = message("!in 0 x");
    m.Content.TypeName = type;
    m.Content.Text.reset();
    say(m);
    EXPECT_EQ(chatCalls(), Lines{});
    EXPECT_EQ(logged(), Lines{});
  }
}

TEST_F(Dispatch, EveryTriggerWordStartsItsCommand) {
  const std::pair<const char*, std::vector<const char*>> catalogue[] = {
      {"authenticate", {"authenticate", "auth"}},
      {"reset", {"reset"}},
      {"list", {"list", "cars"}},
      {"honk", {"honk", "beep"}},
      {"charge", {"charge", "battery"}},
      {"flash", {"flash", "blink"}},
      {"climate", {"climate", "ac"}},
      {"temp", {"temp", "currenttemp"}},
      {"lock", {"lock"}},
      {"unlock", {"unlock"}},
      {"enablestart", {"enablestart", "enable"}},
      {"disablestart", {"disable", "disablestart"}},
      {"start", {"start", "remotestart"}},
      {"trunk", {"trunk", "boot"}},
      {"startcharge", {"startcharge", "startc"}},
      {"stopcharge", {"stopcharge", "stopc"}},
      {"in", {"in", "delay", "wait"}},
  };
  for (const auto& [name, triggers] : catalogue) {
    for (const char* trigger : triggers) {
      for (const std::string& text : {std::string(trigger), "!" + std::string(trigger) + " now",
                                      std::string(trigger) + "!"}) {
        SCOPED_TRACE(text);
        const bot::BotCommand* c = bot::matchCommand(context.commands, message(text));
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->Advert.Commands.size(), 1u);
        EXPECT_EQ(c->Advert.Commands[0].Name, name);
      }
    }
  }
  for (const char* text : {"Honk", "HONK", "honkx", "hon", "", "!"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(bot::matchCommand(context.commands, message(text)), nullptr);
  }
}

// A handler's reply comes through the dispatch: a command with a link reaches the car.
TEST_F(Dispatch, ADispatchedCommandRunsItsHandler) {
  link();
  say("honk!");
  EXPECT_EQ(chatOut(), Lines{"send: I've honked your horn!"});
  EXPECT_EQ(teslaRequests(),
            (Lines{"GET /api/1/vehicles", "POST " + kRocket + "/command/honk_horn"}));
  EXPECT_EQ(logged(), Lines{});
}

// The bot never looks at the result of a send, a reaction or a deletion: nothing is retried, and
// a failure report is logged all the same.
TEST_F(Dispatch, FailedChatCallsAreNeitherRetriedNorReported) {
  chat->fail("send", "send refused");
  say("in abc");
  EXPECT_EQ(chatOut(),
            Lines{"send: " + failure("There was an error parsing your time input.") + " (failed)"});
  EXPECT_EQ(logged(), Lines{"Error: <tracker 1>: invalid duration \"abc\""});

  fresh();
  chat->fail("react", "react refused");
  chat->fail("delete", "delete refused");
  say("!auth " + kOwner + " " + kOwnerPassword, /*ephemeral=*/true);
  EXPECT_EQ(chatOut(),
            (Lines{"kvPut authtok = " + tesla::encodeAuthToken(signedInToken()),
                   "react 42 :car: (failed)", "delete 42 (failed)", "send: You're all set!"}));
  EXPECT_EQ(logged(), Lines{"Debug: Token created for alice"});
}

}  // namespace
