// What a hostile member or a stranger's conversation can make the bot do, in either reply mode:
// one message causes a few messages at most, no team keeps the bot waiting on more than its
// share of delayed commands, a lasting message never repeats a password however it was typed,
// and failing on purpose pages nobody and floods no log channel.
#include "bot/channel_quota.h"
#include "bot/pending_commands.h"
#include "handler_fixture.h"

namespace {

using namespace bottest;
using namespace std::chrono_literals;

class Hostile : public HandlerTest {};

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

const std::string kTooDeep =
    "send: A delayed command may hold at most 3 delays, one inside another, so I scheduled "
    "nothing.";

TEST_F(Hostile, OneMessageHoldsThreeDelaysAtMost) {
  link();
  const struct Case {
    std::string text;
    Lines chat;
  } cases[] = {
      {"in 0 in 0 in 0 honk",
       {"send: I will run in 0 in 0 honk", "send: I will run in 0 honk", "send: I will run honk",
        "send: I've honked your horn!"}},
      {"in 0 in 0 in 0 in 0 honk", {kTooDeep}},
      {"in 0 !delay 0 wait 0 !!in 0 x", {kTooDeep}},
      // The attack as it came: a 7.5 KB message that once drew 1,501 messages.
      {"!" + repeated("in 0 ", 1500) + "honk", {kTooDeep}},
      // Delays that the dispatch would never run are no delays.
      {"in 0 in 0 in 0 In 0 honk",
       {"send: I will run in 0 in 0 In 0 honk", "send: I will run in 0 In 0 honk",
        "send: I will run In 0 honk"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    say(c.text);
    EXPECT_EQ(withoutDueTimes(chatOut()), c.chat);
    EXPECT_EQ(logged(), Lines{});
  }
}

TEST_F(Hostile, PendingDelayedCommandsAreCountedPerTeamAndInAll) {
  context.settings.pending =
      std::make_shared<bot::PendingCommands>(bot::PendingLimits{.perTeam = 2, .total = 3});
  const std::string teamFull =
      "send: This team has 2 delayed commands waiting already, so I scheduled nothing.";
  keybase::ChatMessage stranger = message("in 1h x");
  stranger.Channel.Name = "mallory,corvanebot";
  stranger.ConvID = "dm-mallory";
  say("in 1h x");
  say("in 1h y");
  say("in 1h z");
  EXPECT_EQ(withoutDueTimes(chatOut()),
            (Lines{"send: I will run x", "send: I will run y", teamFull}));
  say(stranger);
  say(stranger);
  EXPECT_EQ(withoutDueTimes(chatOut()),
            (Lines{"send to dm-mallory: I will run x",
                   "send to dm-mallory: Too many delayed commands are waiting, so I scheduled "
                   "nothing. Try again later."}));
  // One that falls due gives its place back.
  context.settings.pending->cancelAll(kTeam);
  say("in 0 in 1h x");
  EXPECT_EQ(withoutDueTimes(chatOut()), (Lines{"send: I will run in 1h x", "send: I will run x"}));
  EXPECT_EQ(context.settings.pending->list(kTeam).size(), 1u);
  EXPECT_EQ(logged(), Lines{});
}

TEST_F(Hostile, OneClimateMessageSetsTheClimateEightTimesAtMost) {
  link();
  say("!climate" + repeated(" on", 9));
  EXPECT_EQ(chatOut(),
            Lines{"send: One message may set the climate at most 8 times, so I sent nothing."});
  EXPECT_EQ(teslaRequests(), Lines{});
  say("!climate" + repeated(" 9223372036854775807", 20));
  EXPECT_EQ(chatOut().size(), 1u) << "one reply, not one per value";
  say("!climate" + repeated(" on", 8));
  const Lines requests = teslaRequests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(),
                       "POST " + kRocket + "/command/auto_conditioning_start"),
            8);
}

// Whatever the dispatch might run as a command that carries a secret, and any near miss of its
// trigger, is masked in full after that word: the confirmation is a lasting message.
TEST_F(Hostile, TheConfirmationMasksNearMissesOfASecretCommand) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  } cases[] = {
      {"two blanks", "in 1s  auth me@x.com pw", " auth *****"},
      {"letter case", "in 1h Auth me@x.com pw", "Auth *****"},
      {"all capitals", "in 1h AUTHENTICATE me@x.com pw", "AUTHENTICATE *****"},
      {"tabs", "in 1h auth\tme@x.com\tpw", "auth *****"},
      {"a tab after the trigger", "in 1h auth\tme@x.com pw", "auth *****"},
      {"a no-break space", "in 1h auth\u00a0me@x.com\u00a0pw", "auth *****"},
      {"a line break", "in 1h auth\nme@x.com pw", "auth *****"},
      {"a beginning of the trigger", "in 1h authenticat me@x.com pw", "authenticat *****"},
      {"two letters swapped", "in 1h atuh me@x.com pw", "atuh *****"},
      {"a letter left out", "in 1h enabe accept pw", "enabe *****"},
      {"a letter changed", "in 1h enablestarr accept pw", "enablestarr *****"},
      {"an exclamation mark inside, which the dispatch drops", "in 1h a!uth me@x.com pw",
       "a!uth ***** *****"},
      {"punctuation", "in 1h auth: me@x.com pw", "auth: *****"},
      {"inside a delay the dispatch would not run", "in 1h In 1h auth me@x.com pw",
       "In 1h auth *****"},
      {"inside a delay with two blanks", "in 1h wait  1h  auth me@x.com pw",
       "wait  1h  auth *****"},
      {"after other words", "in 1h honk Comet auth me@x.com pw", "honk Comet auth *****"},
      // What the dispatch runs keeps its masks word for word.
      {"the trigger itself", "in 1h auth me@x.com pw", "auth ***** *****"},
      {"a nested trigger", "in 1h in 2m enable accept pw", "in 2m enable ***** *****"},
      // Other words are shown.
      {"another word that begins with the trigger", "in 1h authx a b", "authx a b"},
      {"a car's name", "in 1h honk Comet", "honk Comet"},
      {"one letter", "in 1h honk a b", "honk a b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    say(c.text);
    EXPECT_EQ(withoutDueTimes(chatOut()), Lines{"send: I will run " + c.shown});
    EXPECT_EQ(logged(), Lines{});
  }
  EXPECT_EQ(signIns(), Lines{});
}

// A member's own failed sign-in is logged once in the log channel, without @everyone, and one
// conversation's repeated failures reach it only now and then; the file keeps every line.
TEST_F(Hostile, FailedSignInsPageNobodyAndAreRateLimitedInTheLogChannel) {
  auto now =
      std::make_shared<bot::ChannelQuota::Clock::time_point>(bot::ChannelQuota::Clock::now());
  context.settings.channelQuota =
      std::make_shared<bot::ChannelQuota>(3, 10min, [now] { return *now; });
  const std::string bad = "the refresh token holds characters no Tesla token has";
  for (int i = 1; i <= 5; ++i) {
    SCOPED_TRACE(i);
    say("!auth token NA_<" + std::to_string(i) + ">", /*ephemeral=*/true);
    const std::string tracker = "<tracker " + std::to_string(i) + ">";
    EXPECT_EQ(chatOut(), Lines{"send: " + failure("There was an error logging in.", i)});
    EXPECT_EQ(logged(), (Lines{"Critical: " + bad, "Error: " + tracker + ": " + bad}));
    EXPECT_EQ(channelLog(), i <= 3 ? Lines{"Error: " + tracker + ": " + bad} : Lines{})
        << "once, without @everyone, three at most at once";
  }
  // Another conversation has an allowance of its own.
  keybase::ChatMessage other = message("!auth token NA_<6>", true);
  other.ConvID = "dm-mallory";
  other.Channel.Name = "mallory,corvanebot";
  say(other);
  EXPECT_EQ(channelLog(), Lines{"Error: <tracker 6>: " + bad});
  // Ten minutes on, the first conversation may post one again, with a count of what it held.
  *now += 10min;
  say("!auth token NA_<7>", true);
  EXPECT_EQ(channelLog(),
            (Lines{"Error: <tracker 7>: " + bad,
                   "Warning: 2 more failures in quillmoor.family (last from alice) went to the "
                   "log file only: too many for the log channel"}));
  (void)chatOut();
  (void)logged();
  // What the operator must act on still pages.
  link();
  tesla.answer("POST", kRocket + "/command/honk_horn", 500, Json{{"error", "internal"}});
  say("!honk");
  EXPECT_EQ(channelLog().at(0).rfind("@everyone Error: <tracker 8>: ", 0), 0u);
}

}  // namespace
