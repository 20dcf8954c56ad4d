// Faults of the chat listener: a listener that keeps dying, and lines it should never print.
#include <signal.h>

#include <cstdio>
#include <regex>
#include <thread>

#include "matrix.h"
#include "rig.h"

namespace {

using namespace faults;

const std::regex kConfirmation("I will run (.*) at [A-Z][a-z]{2} [ 123][0-9] \\d\\d:\\d\\d:\\d\\d");

// Bodies of every confirmation the bot sent, wherever.
std::vector<std::string> confirmedCommands(const harness::KeybaseSim& keybase) {
  std::vector<std::string> out;
  for (const Json& e : keybase.outbox()) {
    // Kept in a named variable because the match results hold iterators into this string; matching
    // a temporary would leave them dangling.
    const std::string body = e.value("body", "");
    std::smatch m;
    if (e.value("method", "") == "send" && std::regex_match(body, m, kConfirmation)) {
      // Copies the captured text out before body goes out of scope. Duplicates stay in the list
      // and in outbox order, so a command confirmed twice shows up as a count of 2.
      out.push_back(m[1]);
    }
  }
  return out;
}

// Compares whole strings, so a marker such as "good" isn't counted inside a longer command.
// Callers use it for both "exactly once" and "never".
std::size_t countOf(const std::vector<std::string>& all, const std::string& one) {
  return static_cast<std::size_t>(std::count(all.begin(), all.end(), one));
}

TEST(FaultMatrix, ListenerDiesRepeatedly) {
  Rig rig(false);
  // The message posted while no listener runs must reach the next one.
  rig.keybase.sim({"mode", "--replay", "on"});
  rig.start();
  const std::size_t initial = rig.listenerStarts();
  // The baseline for everything below: the sampling loop records only starts beyond this count.
  ASSERT_EQ(initial, 1u);

  // Three listeners in a row end at once; the fourth lives. Every start is timed.
  rig.keybase.fault({"--op", "api-listen", "--exit", "2", "--times", "3"});
  // Read before the message is posted, so the first gap also includes the time the running
  // listener takes to end.
  const auto faulted = std::chrono::steady_clock::now();
  const auto during = rig.say("!in 0 during");
  std::vector<std::chrono::milliseconds> starts;
  // Waits of 1 s, 2 s and 4 s put the starts at about 1 s, 3 s and 7 s, all inside the window. A
  // fourth restart after another doubling would come near 15 s, so exactly three are expected.
  const auto window = 10s;
  for (std::size_t seen = initial; std::chrono::steady_clock::now() - faulted < window;) {
    const std::size_t now = rig.listenerStarts();
    // Adds one entry for each new start, even when several appear between two polls; those would
    // share nearly the same time. A busy loop of restarts therefore shows as too many entries
    // instead of being merged into one.
    for (; seen < now; ++seen) {
      starts.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - faulted));
    }
    std::this_thread::sleep_for(25ms);
  }
  // Posted only once the sampling window is over. The replies are collected here for their effect
  // on timing, so that the row below finds the confirmation in the outbox.
  const auto after = rig.say("!in 0 after");
  rig.replies(after.conv, 1);

  std::string timeline;
  for (auto s : starts) timeline += std::to_string(s.count()) + " ms ";
  std::printf("listener starts after the fault: %s\n", timeline.c_str());
  runRows("keybase chat api-listen",
          {
              {"the listener exits 2, three times in a row",
               "started again after 1 s, 2 s, 4 s: three starts in 10 s, no busy loop",
               [&] {
                 // Fatal on purpose: the gaps below index starts[0] to starts[2]. It leaves only
                 // this lambda, so the other rows are still checked.
                 ASSERT_EQ(starts.size(), 3u) << "starts after the fault: " << timeline;
                 // Each start is timed within 25 ms plus a run of `keybase sim invocations`.
                 const std::chrono::milliseconds gaps[] = {starts[0], starts[1] - starts[0],
                                                           starts[2] - starts[1]};
                 const std::chrono::milliseconds expected[] = {1000ms, 2000ms, 4000ms};
                 for (int i = 0; i < 3; ++i) {
                   // A start noticed late lengthens its own gap and shortens the next, hence some
                   // slack below as well as above. For the second gap the accepted range is 1900
                   // to 3500 ms.
                   EXPECT_GE(gaps[i], expected[i] - 100ms) << "gap " << i << ": " << timeline;
                   EXPECT_LE(gaps[i], expected[i] + 1500ms) << "gap " << i << ": " << timeline;
                 }
                 for (const char* wait : {"starting it again in 1 s", "starting it again in 2 s",
                                          "starting it again in 4 s"}) {
                   // The timing bounds are loose, so the bot's own output has to name each wait
                   // too.
                   EXPECT_NE(rig.bot->output().find(wait), std::string::npos) << rig.bot->output();
                 }
               }},
              {"a message sent while no listener runs", "answered exactly once when one runs again",
               [&] {
                 // Two views of "once": the replies in this conversation, then the confirmations
                 // across the whole outbox, which would also reveal one sent elsewhere.
                 EXPECT_EQ(rig.replies(during.conv, 1).size(), 1u);
                 EXPECT_EQ(countOf(confirmedCommands(rig.keybase), "during"), 1u);
               }},
              {"a message after the restarts", "answered exactly once",
               [&] {
                 EXPECT_EQ(countOf(confirmedCommands(rig.keybase), "after"), 1u);
                 rig.expectAlive();
               }},
          });
}

TEST(FaultMatrix, ListenerLeavesADescendant) {
  Rig rig(false);
  rig.start();
  const std::size_t initial = rig.listenerStarts();
  rig.orphanNextListener();
  // The running listener ends; the next one leaves a descendant behind and exits without
  // reaching the simulator, so the start counted here is the one after it.
  rig.restartListener();
  const auto during = rig.say("!in 0 deaf");
  // Collected before the descendant is killed, so the answer can't depend on the held output being
  // closed by that kill.
  const auto answered = rig.replies(during.conv, 1);
  const pid_t orphan = rig.listenerOrphan();
  // The guard matters: kill() with 0 signals the test's own process group, and with -1 every
  // process it may signal. Killing before the rows run means a failed check leaves no process
  // behind.
  if (orphan > 0) ::kill(orphan, SIGKILL);
  runRows("keybase chat api-listen",
          {
              {"the listener exits while a descendant of it holds its output open",
               "a new listener starts; the message sent meanwhile is answered once",
               [&] {
                 // Without a descendant this would be an ordinary restart, and the checks below
                 // would pass without testing the case.
                 EXPECT_GT(orphan, 0) << "the listener left no descendant";
                 EXPECT_GE(rig.listenerStarts(), initial + 1);
                 ASSERT_EQ(answered.size(), 1u);
                 EXPECT_EQ(countOf(confirmedCommands(rig.keybase), "deaf"), 1u);
                 rig.expectAlive();
               }},
          });
}

// A listener line as the simulator prints it, for a message in `conv`.
Json chatLine(std::uint64_t id, const std::string& conv, const std::string& body) {
  // Nested braces whose elements are all pairs starting with a string become JSON objects, so this
  // builds the whole tree in one expression. Callers dump it to a single line or alter a field
  // first.
  return {{"type", "chat"},
          {"source", "remote"},
          {"msg",
           {{"id", id},
            {"conversation_id", conv},
            {"channel",
             {{"name", kTeam},
              {"members_type", "team"},
              {"topic_type", "chat"},
              {"topic_name", "lines"}}},
            {"sender",
             {{"uid", "0f1e2d3c4b5a69788796a5b4c3d2e1f0"},
              {"username", "alice"},
              {"device_id", "00112233445566778899aabbccddeeff"},
              {"device_name", "phone"}}},
            {"sent_at", 1734660000},
            {"sent_at_ms", 1734660000000},
            {"content",
             {{"type", "text"},
              {"text",
               {{"body", body},
                {"payments", nullptr},
                {"userMentions", nullptr},
                {"teamMentions", nullptr},
                {"emojis", nullptr}}}}},
            {"prev", nullptr},
            {"unread", false},
            {"channel_mention", "none"}}},
          {"pagination", {{"next", "01"}, {"previous", "01"}, {"num", 1}, {"last", false}}}};
}

TEST(FaultMatrix, ListenerLines) {
  Rig rig(false);
  rig.start();
  // A real conversation, so that a wrongly accepted line would get its reply.
  const std::string conv = rig.say("hello").conv;

  // One injected line and what is expected of it. With both flags false the marker must not be
  // confirmed; with an empty marker as well, only the bot's survival is checked.
  struct Case {
    std::string fault;
    std::string line;            // the raw line
    std::string marker;          // the command its body would run; empty: none to look for
    bool mayBeHandled = false;   // only no crash is asked for
    bool mustBeHandled = false;  // a well-formed line: proof that injected lines are read
  };
  auto mutated = [&](const std::string& marker, auto&& change) {
    Json j = chatLine(9000, conv, "!in 0 " + marker);
    change(j);
    return j.dump();
  };
  // The brackets balance, so the text is valid JSON of 200000 characters and its depth is the only
  // unusual thing about it.
  std::string nested(100000, '[');
  nested += std::string(100000, ']');
  const std::vector<Case> cases = {
      {"a well-formed injected line (control)", chatLine(8999, conv, "!in 0 probe").dump(), "probe",
       false, true},
      {"a line that is not JSON", "this is not JSON at all", ""},
      {"a line cut off in the middle", chatLine(9001, conv, "!in 0 cut").dump().substr(0, 120),
       "cut"},
      {"an empty line", "", ""},
      {"a JSON array", "[1,2,3]", ""},
      {"a JSON string", "\"!in 0 string\"", "string"},
      {"a notification of another type carrying a message",
       mutated("wallet", [](Json& j) { j["type"] = "wallet"; }), "wallet"},
      {"a chat notification without msg", R"({"type":"chat","source":"remote"})", ""},
      {"a chat notification with msg null", R"({"type":"chat","msg":null})", ""},
      {"type of the wrong JSON type", mutated("type7", [](Json& j) { j["type"] = 7; }), "type7"},
      {"msg an array", mutated("msgarray", [](Json& j) { j["msg"] = Json::array({j["msg"]}); }),
       "msgarray"},
      {"id a string", mutated("idstring", [](Json& j) { j["msg"]["id"] = "9002"; }), "idstring"},
      {"id negative", mutated("idneg", [](Json& j) { j["msg"]["id"] = -5; }), "idneg"},
      {"conversation_id a number",
       mutated("convnumber", [](Json& j) { j["msg"]["conversation_id"] = 12345; }), "convnumber"},
      {"channel a string", mutated("chanstring", [](Json& j) { j["msg"]["channel"] = kTeam; }),
       "chanstring"},
      {"channel name a number",
       mutated("channumber", [](Json& j) { j["msg"]["channel"]["name"] = 42; }), "channumber"},
      {"sender an array", mutated("senderarray", [](Json& j) { j["msg"]["sender"] = {"alice"}; }),
       "senderarray"},
      {"sender username an object",
       mutated("userobject",
               [](Json& j) {
                 // The double braces make an object, {"a":1}; a single pair would make the array
                 // ["a",1].
                 j["msg"]["sender"]["username"] = {{"a", 1}};
               }),
       "userobject"},
      {"is_ephemeral a string",
       mutated("ephstring", [](Json& j) { j["msg"]["is_ephemeral"] = "yes"; }), "ephstring"},
      {"content a string", mutated("contentstring", [](Json& j) { j["msg"]["content"] = "text"; }),
       "contentstring"},
      {"content type a number", mutated("ctype", [](Json& j) { j["msg"]["content"]["type"] = 1; }),
       "ctype"},
      {"text body a number",
       mutated("bodynumber", [](Json& j) { j["msg"]["content"]["text"]["body"] = 5; }), ""},
      {"text body an array",
       mutated("bodyarray",
               [](Json& j) { j["msg"]["content"]["text"]["body"] = {"!in 0 bodyarray"}; }),
       "bodyarray"},
      {"text a string",
       mutated("textstring", [](Json& j) { j["msg"]["content"]["text"] = "!in 0 textstring"; }),
       "textstring"},
      {"an unread field of the wrong type (sent_at a string)",
       mutated("unread", [](Json& j) { j["msg"]["sent_at"] = "yesterday"; }), "unread", true},
      {"invalid UTF-8 in the body",
       [&] {
         // The bad bytes go in after dump(), which by default throws on a string that isn't valid
         // UTF-8. MARK only holds their place.
         std::string line = chatLine(9003, conv, "!in 0 utf8 MARK").dump();
         line.replace(line.find("MARK"), 4, "\xff\xfe");
         return line;
       }(),
       "", true},
      {"a 4 MB line", chatLine(9004, conv, "hello " + std::string(4 << 20, 'a')).dump(), ""},
      {"JSON nested 100000 deep", nested, ""},
      {"a message for a conversation that does not exist",
       chatLine(9005, std::string(64, '0'), "!in 0 ghost").dump(), "", true},
  };
  std::string lines;
  // dump() without an indent writes no line breaks, so each case stays one line. The empty case
  // becomes a bare newline.
  for (const Case& c : cases) lines += c.line + "\n";
  // Set up before the restart, since it is the next listener that delivers these lines.
  rig.injectListenerLines(lines);
  rig.restartListener();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Running out of time doesn't fail here; the first row reports it by asking the same question
  // again.
  while (!rig.fakeClaimed("listen-lines") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  // A good message after the bad lines: handled, so everything before it has been read.
  const auto good = rig.say("!in 0 good");
  const std::size_t goodReplies = rig.replies(good.conv, 1, 800ms).size();
  // Taken after waiting for the good message's replies, so confirmations caused by the earlier
  // lines are included. All rows judge this one snapshot.
  const std::vector<std::string> confirmed = confirmedCommands(rig.keybase);

  std::vector<Row> rows;
  rows.push_back({"the injected lines", "read by the listener",
                  [&] { EXPECT_TRUE(rig.fakeClaimed("listen-lines")); }});
  for (const Case& c : cases) {
    // Only the label for the row; the lambda below tests the same flags in the same order.
    const std::string outcome = c.mustBeHandled  ? "answered exactly once"
                                : c.mayBeHandled ? "no crash"
                                                 : "dropped, no reply";
    // The rows run after this loop, so each keeps its own copy of the case. rig and confirmed are
    // held by reference and must outlive runRows.
    rows.push_back({c.fault, outcome, [&rig, &confirmed, c] {
                      if (c.mustBeHandled) {
                        EXPECT_EQ(countOf(confirmed, c.marker), 1u) << c.marker;
                      } else if (!c.marker.empty() && !c.mayBeHandled) {
                        EXPECT_EQ(countOf(confirmed, c.marker), 0u) << "dispatched: " << c.marker;
                      }
                      // Checked for each case, including those that may be handled, where it is
                      // the only requirement.
                      rig.expectAlive();
                    }});
  }
  rows.push_back({"a good message after all of them", "answered exactly once", [&] {
                    EXPECT_EQ(goodReplies, 1u);
                    EXPECT_EQ(countOf(confirmed, "good"), 1u);
                    rig.expectAlive();
                  }});
  runRows("keybase listener lines", rows);
}

}  // namespace
