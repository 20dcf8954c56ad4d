// Faults of the `keybase` program: at start, in chat requests and in the key-value store.
#include <regex>
#include <thread>

#include "matrix.h"
#include "rig.h"

namespace {

using namespace faults;

// Compared with the bot's entire output, so the line feed counts and a further line would fail the
// check.
constexpr const char* kNotLoggedIn = "Not logged into keybase, but keybase option set.\n";

// Used with regex_match, which must cover the whole reply, so no anchors are needed. Group 1 is
// the command to be run, "next" for "!in 0 next".
const std::regex kConfirmation("I will run (.*) at [A-Z][a-z]{2} [ 123][0-9] \\d\\d:\\d\\d:\\d\\d");

// The bot ends at once with status 255 and the one line, before it advertises or listens.
void expectRefusedStart(Rig& rig) {
  EXPECT_EQ(rig.bot->waitExit(15s), 255);
  EXPECT_EQ(rig.bot->output(), kNotLoggedIn);
  // No advertisement has been recorded as long as this is not a JSON object.
  EXPECT_FALSE(rig.keybase.adverts().is_object()) << "advertised before the check";
  // The words of `chat api-listen` sit at indexes 1 and 2, after the program name. The size is
  // tested first because other invocations, such as `status`, are shorter.
  for (const Json& argv : rig.keybase.invocations()) {
    EXPECT_FALSE(argv.size() >= 3 && argv[2] == "api-listen") << "listened: " << argv.dump();
  }
}

// A fault that makes the bot refuse to start, set up by `arm` on a rig of its own.
Row refusedStart(const std::string& fault, std::function<void(Rig&)> arm) {
  // The returned row runs after this function has ended, so it keeps its own copy of `arm`. The
  // fault is armed before the start because the bot asks for its status while starting.
  return {fault, "exit 255 with the line", [arm] {
            Rig rig(false);
            arm(rig);
            rig.start({}, false);
            expectRefusedStart(rig);
          }};
}

// Each row builds its own rig, since the fault must be in place before the bot starts and most of
// these bots end at once.
TEST(FaultMatrix, KeybaseAtStart) {
  runRows("keybase at start",
          {
              {"keybase missing from PATH", "exit 255 with the line",
               [] {
                 Rig rig(false);
                 // With this PATH the bot finds no keybase program at all, and the empty
                 // invocation list below confirms that none was run.
                 rig.start({{"PATH", "/nonexistent"}}, false);
                 EXPECT_EQ(rig.bot->waitExit(15s), 255);
                 EXPECT_EQ(rig.bot->output(), kNotLoggedIn);
                 EXPECT_TRUE(rig.keybase.invocations().empty());
               }},
              refusedStart("keybase signed out", [](Rig& rig) { rig.keybase.sim({"logout"}); }),
              refusedStart("keybase status fails (exit 2)",
                           [](Rig& rig) {
                             rig.keybase.fault({"--op", "status", "--exit", "2"});
                           }),
              refusedStart("keybase status answers no JSON",
                           [](Rig& rig) {
                             // The first line claims a login, yet the answer as a whole is not
                             // JSON and must count as signed out.
                             rig.fakeStatus("Logged in as corvanebot\n<html>not json</html>\n");
                           }),
              refusedStart("keybase status answers LoggedIn as a string",
                           [](Rig& rig) {
                             // Valid JSON with the right key, but the text "true" is not the
                             // boolean true and must not pass for it.
                             rig.fakeStatus(R"({"Username":"corvanebot","LoggedIn":"true"})");
                           }),
              {"the advertisement fails (exit 2)", "ignored: the bot listens and answers",
               [] {
                 Rig rig(false);
                 rig.keybase.fault({"--op", "chat.advertisecommands", "--exit", "2"});
                 rig.start({}, false);
                 rig.keybase.waitListening();
                 // A delayed command makes a handy probe: its confirmation comes back without a
                 // linked car, so it tests only listening and sending.
                 const auto got = rig.replies(rig.say("!in 0 x").conv, 1);
                 ASSERT_EQ(got.size(), 1u);
                 EXPECT_TRUE(std::regex_match(got[0], kConfirmation)) << got[0];
                 rig.expectAlive();
               }},
          });
}

// A message that must get exactly its confirmation, and the proof that it did.
void expectConfirmed(Rig& rig, const std::string& conv, const std::string& command) {
  const auto got = rig.replies(conv, 1);
  // An ASSERT leaves only this helper, not the row that called it; here it also keeps got[0] from
  // being read when no reply came.
  ASSERT_EQ(got.size(), 1u) << "for " << command;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(got[0], m, kConfirmation)) << got[0];
  EXPECT_EQ(m[1], command);
}

// One failed send: that reply is lost, the next message in the same team is answered.
Row lostSend(Rig& rig, const std::string& fault, const std::string& team,
             std::function<void()> arm) {
  // The rig is captured by reference and must outlive the row, while `team` and `arm` are copied
  // because the parameters are gone when the row runs.
  return {fault, "that reply lost, nothing else; the next message answered", [&rig, team, arm] {
            arm();
            const auto lost = rig.say("!in 0 lost", team);
            // With no reply expected, the call gives a stray one 1000 ms to show up before the
            // reply is taken as lost.
            EXPECT_TRUE(rig.replies(lost.conv, 0, 1000ms).empty());
            // `arm` may have used a simulator fault or a raw reply, so both kinds are cleared. One
            // left behind could hit the next message, which has to succeed.
            rig.keybase.clearFaults();
            rig.clearFakes();
            expectConfirmed(rig, rig.say("!in 0 next", team).conv, "next");
            rig.expectAlive();
          }};
}

TEST(FaultMatrix, ChatApi) {
  Rig rig;
  rig.start();
  const std::string logs = "quillmoor.logs";
  runRows(
      "keybase chat api",
      {
          lostSend(rig, "chat api send exits 2", "send.exit",
                   [&] {
                     rig.keybase.fault({"--op", "chat.send", "--team", "send.exit", "--exit", "2"});
                   }),
          lostSend(rig, "chat api send answers an error", "send.error",
                   [&] {
                     rig.keybase.fault({"--op", "chat.send", "--team", "send.error", "--code", "5",
                                        "--message", "nope"});
                   }),
          lostSend(rig, "chat api send answers no JSON", "send.garbage",
                   [&] { rig.fakeReply("chat", "send", "<html>502 Bad Gateway</html>\n"); }),
          {"chat api send hangs 3 s in one team",
           "only that reply is late; another team is answered meanwhile",
           [&] {
             // The hang is limited to one team and one send, so the quick team and later sends are
             // not held up by it.
             rig.keybase.fault(
                 {"--op", "chat.send", "--team", "send.slow", "--hang", "3", "--times", "1"});
             // Taken before either message is posted, so the time measured at the end covers the
             // full 3 s hang.
             const auto started = std::chrono::steady_clock::now();
             const auto slow = rig.say("!in 0 slow", "send.slow");
             const auto quick = rig.say("!in 0 quick", "send.quick");
             expectConfirmed(rig, quick.conv, "quick");
             const auto quickAfter = std::chrono::steady_clock::now() - started;
             // The limit lies well under the 3 s hang: a bot that sent its replies one after
             // another across teams would need at least 3000 ms and fail here.
             EXPECT_LT(quickAfter, 2500ms) << "the other team waited for the hung send";
             // Checked after the quick reply has arrived; if the slow one were out already, the
             // hang would not have happened and the timing above would prove nothing.
             EXPECT_TRUE(rig.keybase.sentBodies(slow.conv).empty()) << "not late at all";
             expectConfirmed(rig, slow.conv, "slow");
             // The lower limit is 100 ms short of the 3 s hang, which leaves room for small timing
             // differences.
             EXPECT_GE(std::chrono::steady_clock::now() - started, 2900ms);
             rig.keybase.clearFaults();
           }},
          {"chat api reaction exits 2 while linking",
           "the token is stored all the same, no failure sentence",
           [&] {
             rig.keybase.fault({"--op", "chat.reaction", "--team", "react.fail", "--exit", "2"});
             const auto posted = rig.say("!auth owner@example.com " + kPassword, "react.fail");
             // Up to two replies are collected within 800 ms but only the reminder is required. A
             // failure sentence would carry a tracker, so the loop below rejects any reply that
             // has one.
             const auto got = rig.replies(posted.conv, 2, 800ms);
             ASSERT_GE(got.size(), 1u);
             EXPECT_EQ(got[0], kReminder);
             for (const std::string& g : got) EXPECT_EQ(trackerOf(g), "") << g;
             EXPECT_NE(rig.keybase.kvGet("react.fail", "authtok"), "");
             rig.keybase.clearFaults();
             rig.expectAlive();
           }},
          {"every send to the log channel exits 2",
           "ignored: the reply goes out, file and standard output keep the line",
           [&] {
             rig.keybase.fault({"--op", "chat.send", "--team", logs, "--exit", "2"});
             // "abc" is not a valid delay, so the reply is a failure sentence whose tracker can
             // then be looked up in each place the log line goes.
             const auto got = rig.replies(rig.say("!in abc", "log.fail").conv, 1);
             ASSERT_EQ(got.size(), 1u);
             const std::string tracker = trackerOf(got[0]);
             ASSERT_NE(tracker, "") << got[0];
             EXPECT_NE(rig.loggedError(got[0]), "<not logged>");
             // The line may reach standard output a little after the reply, so it is polled every
             // 20 ms for at most 5 s.
             const auto deadline = std::chrono::steady_clock::now() + 5s;
             while (rig.bot->output().find(tracker) == std::string::npos &&
                    std::chrono::steady_clock::now() < deadline) {
               std::this_thread::sleep_for(20ms);
             }
             EXPECT_NE(rig.bot->output().find(tracker), std::string::npos);
             for (const Json& e : rig.keybase.outbox()) {
               // Entries without a channel fall back to an empty name and are skipped like those
               // of other channels.
               if (e.value("channel", Json::object()).value("name", "") != logs) continue;
               EXPECT_EQ(e.value("body", "").find(tracker), std::string::npos)
                   << "reached the log channel: " << e.dump();
             }
             rig.keybase.clearFaults();
             expectConfirmed(rig, rig.say("!in 0 after", "log.fail").conv, "after");
           }},
      });
}

// One bot serves all the cases, and each case has a team of its own, so stored values and
// simulator faults stay apart and the last rows can look at what a given case left behind.
TEST(FaultMatrix, KeyValueStore) {
  Rig rig;
  rig.start();
  const std::string notAuthenticated = "You are not authenticated.";
  const std::string storePassword = failureSentence("storing your password");
  const std::string storeToken = failureSentence("storing your auth token");
  const std::string deletePassword = failureSentence("deleting your password");
  const std::string resetFailure = failureSentence("resetting your authentication");

  struct Case {
    std::string fault;
    std::string team;
    std::string method;  // of kvstore, in the team
    // `keybase sim fault add` arguments beyond the method and the team; none: the fake keybase
    // answers the method with a raw reply instead.
    std::vector<std::string> faultArgs;
    std::string command;
    std::vector<std::string> replies;
    // Text expected in the log along with the failure; left empty where a case names none.
    std::string logged = "";
    // False for the case where linking itself is to fail: a token stored beforehand would spoil
    // the later check that none was saved.
    bool linkFirst = true;
  };
  const std::vector<std::string> exits2 = {"--exit", "2"};
  // The three failed reads end in the same plain sentence, as if no token were stored, whereas a
  // failed put or del names the action that went wrong.
  const std::vector<Case> cases = {
      {"kvstore get answers an error",
       "get.error",
       "get",
       {"--code", "2623", "--message", "You are not a member of this team (error 2623)"},
       "!honk",
       {notAuthenticated}},
      {"kvstore get exits 2", "get.exit", "get", exits2, "!honk", {notAuthenticated}},
      {"kvstore get answers no JSON", "get.garbage", "get", {}, "!honk", {notAuthenticated}},
      {"kvstore put answers an error",
       "put.error",
       "put",
       {"--code", "2760", "--message", "store refused"},
       "!enablestart accept s3cret",
       {storePassword},
       "store refused"},
      {"kvstore put exits 2 while linking",
       "put.exit",
       "put",
       exits2,
       "!auth owner@example.com " + kPassword,
       {kReminder, storeToken},
       "",
       false},
      {"kvstore put answers no JSON",
       "put.garbage",
       "put",
       {},
       "!enablestart accept s3cret",
       {storePassword}},
      {"kvstore del answers an error",
       "del.error",
       "del",
       {"--code", "2760", "--message", "del refused"},
       "!disable",
       {deletePassword},
       "del refused"},
      {"kvstore del exits 2 on reset", "del.exit", "del", exits2, "!reset", {resetFailure}},
      {"kvstore del answers no JSON", "del.garbage", "del", {}, "!disable", {deletePassword}},
  };
  std::vector<Row> rows;
  for (const Case& c : cases) {
    std::string outcome;
    // Builds the row's label by quoting each reply and joining them with a plus sign, so two
    // replies A and B give "A" + "B".
    for (const std::string& r : c.replies) outcome += (outcome.empty() ? "\"" : " + \"") + r + "\"";
    rows.push_back(
        {c.fault, outcome, [&rig, c] {
           // Linking and the password below both write to the store, so they come before the fault
           // is armed; otherwise a put fault would hit the setup instead of the command.
           if (c.linkFirst) rig.link(c.team);
           rig.keybase.kvPut(c.team, "startPass", "kept");
           // An empty argument list selects the raw answer from the fake keybase, which is not
           // JSON; otherwise the simulator produces the fault for this method and team.
           const bool raw = c.faultArgs.empty();
           if (raw) {
             rig.fakeReply("kvstore", c.method, "<html>oops\n");
           } else {
             std::vector<std::string> fault = {"--op", "kvstore." + c.method, "--team", c.team};
             fault.insert(fault.end(), c.faultArgs.begin(), c.faultArgs.end());
             rig.keybase.fault(fault);
           }
           const auto posted = rig.say(c.command, c.team);
           rig.expectReplies(rig.replies(posted.conv, c.replies.size()), c.replies, c.logged);
           if (raw) {
             // The raw reply is claimed by method, not by team, and stays unclaimed if the bot
             // never makes the request. This shows that the sentence came from the garbage answer
             // and not from some other failure.
             EXPECT_TRUE(rig.fakeClaimed("reply.kvstore." + c.method))
                 << "the raw reply was never asked for";
           }
           rig.keybase.clearFaults();
           rig.clearFakes();
           rig.expectAlive();
         }});
  }
  // Relies on the "del.exit" case having run before it: that case stored "kept" and then had its
  // reset fail, so the value must still be there.
  rows.push_back({"a failed reset leaves the remote-start password", "startPass still stored",
                  [&] { EXPECT_EQ(rig.keybase.kvGet("del.exit", "startPass"), "kept"); }});
  // Looks back at the "put.exit" case. The bot may only have sent messages there, because reacting
  // to or deleting the user's message would suggest that the link had worked.
  rows.push_back(
      {"a failed put while linking keeps the message", "no reaction, no deletion, no token", [&] {
         EXPECT_EQ(rig.keybase.kvGet("put.exit", "authtok"), "");
         for (const Json& e : rig.keybase.outbox()) {
           if (e.value("channel", Json::object()).value("name", "") != "put.exit") continue;
           EXPECT_EQ(e.value("method", ""), "send") << e.dump();
         }
       }});
  runRows("keybase kvstore api", rows);
}

}  // namespace
