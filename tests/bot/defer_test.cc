// Delayed commands: the confirmation, and the command going through the dispatch when due.
// Only delays that are due at once run here; a real wait is left to the end-to-end suite.

#include "base/duration.h"
#include "base/time_text.h"
#include "handler_fixture.h"

namespace {

using namespace bottest;

// Does not call link(), so a test starts without a sign-in and calls link() itself where a command
// needs one.
class Defer : public HandlerTest {};

// The due time of a confirmation sent just now for a delay of `delay`.
bool dueTimeIsAbout(const std::string& text, std::chrono::nanoseconds delay) {
  base::WallTime now = base::WallTime::now();
  // The bot took its own time a little earlier, and the text shows whole seconds. If it confirmed
  // at 12:00:59.9 and the check runs at 12:01:00.1, the texts differ by a second and the step back
  // by one finds the match.
  for (int back = 0; back <= 2; ++back) {
    if (text == base::dueTimeText(now.plus(delay - std::chrono::seconds(back)))) return true;
  }
  return false;
}

TEST_F(Defer, ConfirmsWithTheDueTime) {
  using namespace std::chrono_literals;
  struct Case {
    const char* text;
    const char* command;
    // A negative delay is accepted, and the confirmation then names a time in the past.
    std::chrono::nanoseconds delay;
  } cases[] = {{"in 2h3m startcharge", "startcharge", 2h + 3min},
               {"!delay 1.5h honk Comet", "honk Comet", 90min},
               {"in -5m x", "x", -5min},
               {"wait 0 x", "x", 0s}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    say(c.text);
    Lines got = chatOut();
    // ASSERT and not EXPECT, here and for the prefix: got[0] needs a line to exist, and substr
    // would throw on a text shorter than the prefix.
    ASSERT_EQ(got.size(), 1u);
    const std::string prefix = "send: I will run " + std::string(c.command) + " at ";
    ASSERT_EQ(got[0].rfind(prefix, 0), 0u) << got[0];
    EXPECT_TRUE(dueTimeIsAbout(got[0].substr(prefix.size()), c.delay)) << got[0];
  }
  EXPECT_EQ(logged(), Lines{});
  EXPECT_EQ(teslaRequests(), Lines{}) << "nothing due yet ran, the due one matched nothing";
}

// A nested "in 0" makes the dispatch visible: its own confirmation can appear only if the outer
// command was run like a typed message. The last word x matches no command and adds nothing. The
// case with %s and %+v shows that the words are not used as a format.
TEST_F(Defer, ADueCommandGoesThroughTheDispatch) {
  struct Case {
    const char* text;
    Lines chat;
  } cases[] = {
      {"in 0 in 0 x", {"send: I will run in 0 x", "send: I will run x"}},
      {"in -0 in 0 x", {"send: I will run in 0 x", "send: I will run x"}},
      {"in 0s in 0 x", {"send: I will run in 0 x", "send: I will run x"}},
      {"in -5m in 0 x", {"send: I will run in 0 x", "send: I will run x"}},
      {"in 0 !in 0 100%s %+v", {"send: I will run !in 0 100%s %+v", "send: I will run 100%s %+v"}},
      {"in 0", {"send: I will run "}},  // "!" starts nothing
      {"in 0 Honk", {"send: I will run Honk"}},
      {"in 0 honk", {"send: I will run honk", "send: You are not authenticated."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    say(c.text);
    EXPECT_EQ(withoutDueTimes(chatOut()), c.chat);
    EXPECT_EQ(logged(), Lines{});
  }
  // Comes after the loop because its last case relies on there being no sign-in.
  link();
  say("in 0 honk Comet");
  EXPECT_EQ(withoutDueTimes(chatOut()),
            (Lines{"send: I will run honk Comet", "send: I've honked your horn!"}));
  EXPECT_EQ(teslaRequests(),
            (Lines{"GET /api/1/vehicles", "POST " + kComet + "/command/honk_horn"}));
}

TEST_F(Defer, UnparsableDurationsAreReportedWithATracker) {
  for (const std::string text :
       {"in 1H honk", "in 1d honk", "in abc", "in 1 h", "in  5s honk", "in", "wait 5"}) {
    SCOPED_TRACE(text);
    fresh();
    say(text);
    EXPECT_EQ(chatOut(), Lines{"send: " + failure("There was an error parsing your time input.")});
    // Splits at each single blank and keeps empty words, so "in  5s honk" has "" as its second
    // word. Skipping repeated blanks would give "5s", which is a valid duration, and there would
    // be no error to expect.
    const std::vector<std::string> words = [&] {
      std::vector<std::string> w;
      std::size_t at = 0;
      for (std::size_t blank; (blank = text.find(' ', at)) != std::string::npos; at = blank + 1)
        w.push_back(text.substr(at, blank - at));
      w.push_back(text.substr(at));
      return w;
    }();
    // The expected text is taken from parseDuration itself, so the log must carry the parser's
    // message unchanged. A lone "in" has no second word to parse and gets a message of its own.
    const std::string error = words.size() < 2 ? "no duration after \"" + words[0] + "\""
                                               : base::parseDuration(words[1]).error().message;
    EXPECT_EQ(logged(), Lines{"Error: <tracker 1>: " + error});
  }
}

// Each word after the command is masked by itself, while the blanks stay, so "auth  b " becomes
// "auth  ***** ". Nested delays are looked through to find the command, even if the inner duration
// is not valid. The name must match whole: authx is shown as typed.
TEST_F(Defer, TheConfirmationMasksTheWordsOfACommandThatCarriesASecret) {
  struct Case {
    const char* text;
    Lines chat;
  } cases[] = {
      {"in 1h auth you@example.com PASSWORD", {"send: I will run auth ***** *****"}},
      {"!delay 1h !authenticate a b", {"send: I will run !authenticate ***** *****"}},
      {"in 1h auth token NA_0123456789abcdef", {"send: I will run auth ***** *****"}},
      {"wait 1h enable accept S3cr3t", {"send: I will run enable ***** *****"}},
      {"in 1h enablestart accept pass word", {"send: I will run enablestart ***** ***** *****"}},
      {"in 1h auth  b ", {"send: I will run auth  ***** "}},
      {"in 1h auth", {"send: I will run auth"}},
      // Not due while the suite runs: a delayed command must not reach the tests that follow.
      {"in 1h in 2s auth a b", {"send: I will run in 2s auth ***** *****"}},
      {"in 0 in 1h auth a b",
       {"send: I will run in 1h auth ***** *****", "send: I will run auth ***** *****"}},
      {"in 0 !delay 0 wait 1h enable accept pw",
       {"send: I will run !delay 0 wait 1h enable ***** *****",
        "send: I will run wait 1h enable ***** *****", "send: I will run enable ***** *****"}},
      {"in 1h in x auth a b", {"send: I will run in x auth ***** *****"}},
      {"in 1h honk Comet", {"send: I will run honk Comet"}},
      {"in 1h authx a b", {"send: I will run authx a b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    say(c.text);
    EXPECT_EQ(withoutDueTimes(chatOut()), c.chat);
    EXPECT_EQ(logged(), Lines{});
  }
  EXPECT_EQ(signIns(), Lines{});
}

// Each entry of the catalogue says whether its words are a secret, and the confirmation masks
// exactly those, at every trigger: an entry added without a row here fails, so whoever adds a
// command that takes a password decides.
TEST_F(Defer, TheCatalogueSaysWhoseWordsTheConfirmationMasks) {
  constexpr const char* kMasked = "***** *****";
  constexpr const char* kShown = "a b";
  const std::pair<const char*, const char*> rows[] = {
      {"authenticate", kMasked},
      {"reset", kShown},
      {"list", kShown},
      {"honk", kShown},
      {"charge", kShown},
      {"flash", kShown},
      {"climate", kShown},
      {"temp", kShown},
      {"lock", kShown},
      {"unlock", kShown},
      {"enablestart", kMasked},
      {"disablestart", kShown},
      {"start", kShown},
      {"trunk", kShown},
      {"startcharge", kShown},
      {"stopcharge", kShown},
      // The delay's own words are a duration and a command, masked as that command's are: "b"
      // is none.
      {"in", kShown},
  };
  ASSERT_EQ(std::size(rows), context.commands.size());
  for (std::size_t i = 0; i < context.commands.size(); ++i) {
    const bot::BotCommand& c = context.commands[i];
    ASSERT_EQ(c.Advert.Commands.at(0).Name, rows[i].first);
    for (const std::string& trigger : c.Triggers) {
      SCOPED_TRACE(trigger);
      say("in 1h " + trigger + " a b");
      EXPECT_EQ(withoutDueTimes(chatOut()),
                Lines{"send: I will run " + trigger + " " + rows[i].second});
    }
  }
  EXPECT_EQ(logged(), Lines{});
  EXPECT_EQ(signIns(), Lines{});
}

TEST_F(Defer, AMaskedCommandStillRunsWithTheRealWords) {
  // The chat record also holds store writes, reactions and deletions in the order they happen, so
  // the list shows the token being stored before the user is told of success.
  say("in 0 in 0 auth " + kOwner + " " + kOwnerPassword, /*ephemeral=*/true);
  EXPECT_EQ(withoutDueTimes(chatOut()),
            (Lines{"send: I will run in 0 auth ***** *****", "send: I will run auth ***** *****",
                   "kvPut authtok = " + tesla::encodeAuthToken(signedInToken()),
                   "react 42 :car:", "delete 42", "send: You're all set!"}));
  // The mask applies to the confirmation text alone; the delayed command keeps the words as typed
  // through both levels.
  EXPECT_EQ(signIns(), Lines{kOwner + " " + kOwnerPassword});
  EXPECT_EQ(logged(), Lines{"Debug: Token created for alice"});
  // Both words are masked in the confirmation, yet the last one reaches the store as it was typed.
  say("in 0 enablestart accept S3cr3t");
  EXPECT_EQ(withoutDueTimes(chatOut()),
            (Lines{"send: I will run enablestart ***** *****", "kvPut startPass = S3cr3t"}));
}

}  // namespace
