// ChatClient against a scripted stand-in for `keybase`: a shell script that records its
// arguments and input and answers what the test put in its reply files, with the request's id
// copied in as the program copies it (a reply that starts with a blank is left as it is). It
// answers one request and ends, as a program that cannot be kept would.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/tasks.h"
#include "files.h"
#include "keybase/chat_client.h"
#include "listen_log.h"
#include "temp_dir.h"

namespace keybase {
namespace {

using namespace std::chrono_literals;

class FakeKeybase : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string d = dir_.path;
    // The folder is pasted between single quotes, so its path must not contain one. The status
    // branch comes before the test for hang, so a client can still be made while hang exists. exec
    // puts sleep in place of the shell under the same pid, so killing that pid ends the sleep
    // itself and leaves no orphan behind.
    program_ = harness::writeScript(dir_.path + "/keybase", R"(
dir=')" + d + R"('
printf '%s\n' "$*" >> "$dir/argv"
IFS= read -r request
printf '%s' "$request" > "$dir/request"
if [ "$1" = status ]; then cat "$dir/status"; exit 0; fi
[ -f "$dir/hang" ] && exec sleep 30
[ -f "$dir/echo" ] && cat "$dir/request"
id=$(printf '%s' "$request" | sed -n 's/^{"id":\([0-9]*\),.*/\1/p')
if [ -n "$id" ]; then sed "1s/^{/{\"id\":$id,/" "$dir/reply"; else cat "$dir/reply"; fi
cat "$dir/stderr" >&2
exit $(cat "$dir/exit"))");
    setStatus(R"({"Username":"corvanebot","LoggedIn":true})");
    reply(R"({"result":{}})");
  }

  void setStatus(const std::string& json) { write("status", json); }
  void reply(const std::string& out, int exit = 0, const std::string& err = {}) {
    write("reply", out + "\n");
    write("exit", std::to_string(exit));
    write("stderr", err);
  }
  void write(const char* name, const std::string& text) {
    harness::writeFile(dir_.path + "/" + name, text);
  }
  std::string file(const char* name) { return harness::readFile(dir_.path + "/" + name); }

  ClientOptions options() const {
    ClientOptions o;
    o.program = program_;
    return o;
  }

  harness::TempDir dir_;
  std::string program_;
};

// Only a JSON true counts as signed in: a missing field or the string "true" does not. The two
// fields are read independently, so a numeric username becomes empty without spoiling LoggedIn,
// and a signed-out reply still gives its name. Text that is not a JSON object yields false and an
// empty name.
TEST_F(FakeKeybase, StatusDecidesSignedIn) {
  const struct {
    const char* status;
    bool loggedIn;
    const char* username;
  } cases[] = {
      {R"({"Username":"corvanebot","LoggedIn":true,"Device":{"name":"d"}})", true, "corvanebot"},
      {"{\n    \"Username\": \"corvanebot\",\n    \"LoggedIn\": true\n}\n", true, "corvanebot"},
      {R"({"Username":"corvanebot","LoggedIn":false,"Device":null})", false, "corvanebot"},
      {R"({"Username":"","LoggedIn":false})", false, ""},
      {R"({"Username":"corvanebot"})", false, "corvanebot"},
      {R"({"Username":"corvanebot","LoggedIn":"true"})", false, "corvanebot"},
      {R"({"Username":7,"LoggedIn":true})", true, ""},
      {"not json", false, ""},
      {"[true]", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    setStatus(c.status);
    // Each case needs a client of its own, since one client runs status just once, as the full
    // argv comparisons further down show.
    const ChatClient client(options());
    EXPECT_EQ(client.loggedIn(), c.loggedIn) << c.status;
    EXPECT_EQ(client.username(), c.username) << c.status;
  }
  // argv has a line per case by now; its first ten characters are exactly the first of them,
  // newline included.
  EXPECT_EQ(file("argv").substr(0, 10), "status -j\n");
}

TEST_F(FakeKeybase, AtMostSoManyRunsAtOnce) {
  // Each run marks itself for its lifetime and notes how many marks it sees: never more than
  // the runs alive at that moment.
  const std::string d = dir_.path;
  ClientOptions o;
  o.program = harness::writeScript(dir_.path + "/slow-keybase", R"(
dir=')" + d + R"('
if [ "$1" = status ]; then echo '{"LoggedIn":true}'; exit 0; fi
IFS= read -r request
: > "$dir/runs/$$"
ls "$dir/runs" | wc -l >> "$dir/counts"
sleep 0.1
rm "$dir/runs/$$"
id=$(printf '%s' "$request" | sed -n 's/^{"id":\([0-9]*\),.*/\1/p')
echo "{\"id\":$id,\"result\":{}}")");
  ASSERT_EQ(::mkdir((d + "/runs").c_str(), 0700), 0);
  const ChatClient client(o);
  constexpr int kCalls = 3 * static_cast<int>(ChatClient::kMaxConcurrentRuns);
  std::atomic<int> ok{0};
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCalls; ++i) {
      callers.emplace_back([&] { ok += client.sendMessage("c", "hi").has_value(); });
    }
  }
  EXPECT_EQ(ok.load(), kCalls);
  std::istringstream counts(file("counts"));
  int runs = 0, most = 0;
  for (int n; counts >> n; ++runs) most = std::max(most, n);
  EXPECT_EQ(runs, kCalls);
  EXPECT_LE(most, static_cast<int>(ChatClient::kMaxConcurrentRuns));
  EXPECT_GT(most, 1) << "the runs never overlapped";
}

// Covers a bare name that is not on PATH and a path whose folder does not exist. In both cases
// making the client must not throw; it just counts as signed out.
TEST_F(FakeKeybase, ProgramThatCannotRunIsNotSignedIn) {
  ClientOptions o;
  o.program = "corvane-no-such-program";
  EXPECT_FALSE(ChatClient(o).loggedIn());
  o.program = dir_.path + "/missing/keybase";
  EXPECT_FALSE(ChatClient(o).loggedIn());
}

TEST_F(FakeKeybase, RequestGoesOnStandardInputNotInArguments) {
  const ChatClient client(options());
  ASSERT_TRUE(client.kvPut("acme", "corvane", "startPass", "hunter2").has_value());
  EXPECT_EQ(
      file("request"),
      R"({"id":1,"method":"put","params":{"options":{"team":"acme","namespace":"corvane","entryKey":"startPass","entryValue":"hunter2"}}})");
  ASSERT_TRUE(client.sendMessage("00ab", "secret text").has_value());
  EXPECT_EQ(file("argv"), "status -j\nkvstore api\nchat api\n");
}

// The script ends after one answer: after the first request every request gets a run of its own,
// none fails and none reaches the program twice.
TEST_F(FakeKeybase, ProgramEndingAfterOneAnswerGetsARunPerRequest) {
  const ChatClient client(options());
  for (int i = 0; i < 5; ++i) {
    const auto sent = client.sendMessage("00ab", "message " + std::to_string(i));
    ASSERT_TRUE(sent.has_value()) << i << ": " << sent.error().message;
  }
  EXPECT_EQ(file("argv"), "status -j\nchat api\nchat api\nchat api\nchat api\nchat api\n");
  EXPECT_EQ(
      file("request"),
      R"({"id":5,"method":"send","params":{"options":{"conversation_id":"00ab","message":{"body":"message 4"}}}})");
}

TEST_F(FakeKeybase, KvGetReadsTheEntry) {
  const struct {
    const char* reply;
    const char* value;
    std::int64_t revision;
  } cases[] = {
      {R"({"result":{"teamName":"acme","namespace":"corvane","entryKey":"authtok","entryValue":"tok","revision":3}})",
       "tok", 3},
      // A missing or deleted entry: null now, "" from older programs, or no key at all.
      {R"({"result":{"teamName":"acme","namespace":"corvane","entryKey":"authtok","entryValue":null,"revision":0}})",
       "", 0},
      {R"({"result":{"teamName":"acme","namespace":"corvane","entryKey":"authtok","entryValue":"","revision":2}})",
       "", 2},
      {R"({"result":{"teamName":"acme","namespace":"corvane","entryKey":"authtok"}})", "", 0},
  };
  const ChatClient client(options());
  for (const auto& c : cases) {
    reply(c.reply);
    const auto entry = client.kvGet("acme", "corvane", "authtok");
    ASSERT_TRUE(entry.has_value()) << c.reply << ": " << entry.error().message;
    EXPECT_EQ(entry->TeamName, "acme");
    EXPECT_EQ(entry->Namespace, "corvane");
    EXPECT_EQ(entry->EntryKey, "authtok");
    EXPECT_EQ(entry->EntryValue, c.value) << c.reply;
    EXPECT_EQ(entry->Revision, c.revision) << c.reply;
  }
}

// A field of the wrong type fails the whole get, unlike in status, where a bad username is merely
// emptied. The same goes for a result that is null or a string. The expected text names the method
// but does not quote the reply, and begins with keybase rather than the script's path.
TEST_F(FakeKeybase, KvGetOfAnOddReplyFails) {
  const ChatClient client(options());
  for (const char* odd : {R"({"result":{"entryValue":5}})", R"({"result":{"revision":"1"}})",
                          R"({"result":null})", R"({"result":"x"})"}) {
    reply(odd);
    const auto entry = client.kvGet("acme", "corvane", "authtok");
    ASSERT_FALSE(entry.has_value()) << odd;
    EXPECT_EQ(entry.error().message, "keybase kvstore api gave an unexpected reply to get");
  }
}

// A reply answers its request only when it carries the request's id and, for a store entry, the
// team, namespace and key asked for; any other is refused whatever it holds, on a kept process
// and on a run of its own alike.
TEST_F(FakeKeybase, AReplyToAnotherRequestIsRefused) {
  // A leading blank keeps the fake from copying the request's id in.
  const char* entries[] = {
      R"( {"id":999,"result":{"teamName":"acme","namespace":"corvane","entryKey":"authtok","entryValue":"tok","revision":3}})",
      R"( {"result":{"teamName":"acme","namespace":"corvane","entryKey":"authtok","entryValue":"tok","revision":3}})",
      R"j( {"id":999,"error":{"code":2623,"message":"You are not a member of this team (error 2623)"}})j",
      R"({"result":{"teamName":"other","namespace":"corvane","entryKey":"authtok","entryValue":"tok","revision":3}})",
      R"({"result":{"teamName":"acme","namespace":"other","entryKey":"authtok","entryValue":"tok","revision":3}})",
      R"({"result":{"teamName":"acme","namespace":"corvane","entryKey":"startPass","entryValue":"tok","revision":3}})",
      R"({"result":{"namespace":"corvane","entryKey":"authtok","entryValue":"tok","revision":3}})",
  };
  const char* sends[] = {
      R"( {"id":999,"result":{"message":"message sent","id":7}})",
      R"( {"result":{"message":"message sent","id":7}})",
  };
  for (const bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "kept process" : "a run of its own");
    const ChatClient client(options());
    if (!kept) {
      // Seen to end after one answer: every later request gets a run of its own.
      reply(R"({"result":{}})");
      ASSERT_TRUE(client.sendMessage("00ab", "first").has_value());
      ASSERT_TRUE(client.kvPut("acme", "corvane", "authtok", "first").has_value());
    }
    for (const char* entry : entries) {
      reply(entry);
      const auto got = client.kvGet("acme", "corvane", "authtok");
      ASSERT_FALSE(got.has_value()) << entry;
      EXPECT_EQ(got.error().message, program_ + " kvstore api gave a reply to another request")
          << entry;
    }
    for (const char* sent : sends) {
      reply(sent);
      const auto got = client.sendMessage("00ab", "hi");
      ASSERT_FALSE(got.has_value()) << sent;
      EXPECT_EQ(got.error().message, program_ + " chat api gave a reply to another request")
          << sent;
    }
  }
}

// A stand-in kept like the real program: it answers each request line with the entry of the team
// the request names, and once, after its first answer, writes that answer again as a stray line.
TEST_F(FakeKeybase, AStrayLineOnAKeptProcessShiftsNoLaterReply) {
  const std::string d = dir_.path;
  ClientOptions o;
  o.program = harness::writeScript(d + "/kept-keybase", R"sh(
dir=')sh" + d + R"sh('
printf '%s\n' "$*" >> "$dir/kept-argv"
if [ "$1" = status ]; then echo '{"LoggedIn":true}'; exit 0; fi
while IFS= read -r request; do
  id=$(printf '%s' "$request" | sed -n 's/^{"id":\([0-9]*\),.*/\1/p')
  team=$(printf '%s' "$request" | sed -n 's/.*"team":"\([^"]*\)".*/\1/p')
  line="{\"id\":${id:-0},\"result\":{\"teamName\":\"$team\",\"namespace\":\"corvane\",\"entryKey\":\"authtok\",\"entryValue\":\"token of $team\",\"revision\":1}}"
  printf '%s\n' "$line"
  if [ ! -f "$dir/strayed" ]; then : > "$dir/strayed"; printf '%s\n' "$line"; fi
done)sh");
  const ChatClient client(o);
  auto get = [&client](const std::string& team) {
    return client.kvGet(team, "corvane", "authtok");
  };
  const auto first = get("alpha");
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(first->EntryValue, "token of alpha");
  // The next request on that process meets the stray copy first: it fails, and only it.
  const auto second = get("beta");
  ASSERT_FALSE(second.has_value()) << "beta was given " << second->EntryValue;
  EXPECT_EQ(second.error().message, o.program + " kvstore api gave a reply to another request");
  for (const std::string team : {"gamma", "beta", "alpha", "gamma"}) {
    const auto entry = get(team);
    ASSERT_TRUE(entry.has_value()) << team << ": " << entry.error().message;
    EXPECT_EQ(entry->TeamName, team);
    EXPECT_EQ(entry->EntryValue, "token of " + team);
  }
  // The process out of step was dropped and one other took its place.
  EXPECT_EQ(file("kept-argv"), "status -j\nkvstore api\nkvstore api\n");
}

// A store reply is read only up to what the largest value the bot keeps can take (16 KiB, every
// byte escaped as \u00XX at worst); one beyond that is refused while it is read.
TEST_F(FakeKeybase, KvGetRefusesAReplyTooLargeForAnyValueTheBotKeeps) {
  auto entryReply = [](const std::string& valueText) {
    return R"({"result":{"teamName":"acme","namespace":"corvane","entryKey":"authtok","entryValue":")" +
           valueText + R"(","revision":1}})";
  };
  std::string escaped;
  for (int i = 0; i < 16 * 1024; ++i) escaped += "\\u0001";
  const std::string largest = entryReply(escaped);
  const std::string tooLarge = entryReply(std::string(200'000, 'x'));
  for (const bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "kept process" : "a run of its own");
    const ChatClient client(options());
    if (!kept) {
      reply(entryReply("small"));
      ASSERT_TRUE(client.kvGet("acme", "corvane", "authtok").has_value());
    }
    reply(tooLarge);
    const auto refused = client.kvGet("acme", "corvane", "authtok");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, program_ + " kvstore api gave more than 100 KiB of output");
    reply(largest);
    const auto read = client.kvGet("acme", "corvane", "authtok");
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(read->EntryValue, std::string(16 * 1024, '\x01'));
  }
}

TEST_F(FakeKeybase, KvDeleteOfAMissingEntrySucceeds) {
  const ChatClient client(options());
  // The raw string needs the delimiter j because the message ends in a parenthesis followed by a
  // quote, which would close a plain one early. This reply stays in place for the get below, so
  // both calls meet the same code.
  reply(R"j({"error":{"code":2762,"message":"no such entry (error 2762)"}})j");
  EXPECT_TRUE(client.kvDelete("acme", "corvane", "startPass").has_value());
  // Only deletes: elsewhere 2762 is still a failure.
  const auto get = client.kvGet("acme", "corvane", "startPass");
  ASSERT_FALSE(get.has_value());
  EXPECT_EQ(get.error().message, "no such entry (error 2762)");
  reply(R"j({"error":{"code":2760,"message":"revision out of date (error 2760)"}})j");
  // 4 is the revision handed to the delete. Here the entry may still exist, so the refusal has to
  // reach the caller and not pass for success as 2762 does.
  const auto del = client.kvDelete("acme", "corvane", "startPass", 4);
  ASSERT_FALSE(del.has_value());
  EXPECT_EQ(del.error().message, "revision out of date (error 2760)");
}

// Of the error output just the first line is used: "more" in the first case is dropped. A JSON
// error supplies the whole message, without the program's name in front, while failures of the
// process itself begin with its path and subcommand.
TEST_F(FakeKeybase, FailuresSayWhatHappenedButNeverShowTheRequest) {
  const ChatClient client(options());
  const struct {
    std::string out;
    int exit;
    std::string err;
    std::string expected;
  } cases[] = {
      {"", 2, "\xe2\x96\xb6 ERROR invalid send v1 options: body cannot be empty\nmore\n",
       program_ + " chat api exited with status 2: \xe2\x96\xb6 ERROR invalid send v1 options: "
                  "body cannot be empty"},
      {"", 0, "", program_ + " chat api gave no reply"},
      {R"({"error":{"code":0,"message":"message exceeds the maximum length of 10000 bytes"}})", 0,
       "", "message exceeds the maximum length of 10000 bytes"},
      // Output that is no reply, here the request itself echoed back, is not repeated.
      {"echo", 0, "", program_ + " chat api gave an unexpected reply"},
      {"echo", 2, "", program_ + " chat api exited with status 2"},
  };
  for (const auto& c : cases) {
    // "echo" is a marker for the script's echo mode, not text to print. The file is not removed
    // afterwards, so these cases have to stay last: a later one would get the request printed
    // ahead of its own reply.
    if (c.out == "echo") {
      write("echo", "");
      reply("", c.exit, c.err);
    } else {
      reply(c.out, c.exit, c.err);
    }
    // The body carries the word looked for below. In the echo cases it is in the program's output,
    // so quoting that output would be caught.
    const auto sent = client.sendMessage("00ab", "the secret hunter2");
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().message, c.expected);
    EXPECT_EQ(sent.error().message.find("hunter2"), std::string::npos);
  }
}

TEST_F(FakeKeybase, HungProgramIsKilledAtTheTimeLimit) {
  ClientOptions o = options();
  // Far below the script's 30 s sleep, so the call can end in time only through the kill.
  o.timeout = 300ms;
  const ChatClient client(o);
  write("hang", "");
  const auto r = client.kvGet("acme", "corvane", "authtok");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            program_ + " kvstore api did not finish within 300 ms and was killed");
  EXPECT_TRUE(harness::noChildrenLeft());
}

TEST_F(FakeKeybase, ListenerIsRestartedWithADoublingWait) {
  // Every run delivers one message and then fails at once.
  write(
      "reply",
      R"({"type":"chat","source":"remote","msg":{"id":7,"conversation_id":"00ab","content":{"type":"text","text":{"body":"!honk"}}}})"
      "\n"
      R"({"type":"chat_conv","conv":{}})"
      "\nnot json\n");
  write("exit", "2");
  write("stderr", "\xe2\x96\xb6 ERROR connection to service lost\n");
  auto log = std::make_shared<ListenLog>();
  ClientOptions o = options();
  o.listenRetryFirst = 1ms;
  o.listenRetryMax = 8ms;
  noteListenerEnds(o, log);
  const ChatClient client(o);
  {
    const std::jthread listener = listenInto(client, log);
    EXPECT_TRUE(log->waitFor([&] { return log->notices.size() >= 6; }));
  }
  base::globalTasks().waitIdle();
  std::lock_guard lock(log->mutex);
  ASSERT_GE(log->notices.size(), 6u);
  const std::string ended =
      program_ +
      " chat api-listen exited with status 2: \xe2\x96\xb6 ERROR connection to service lost";
  const char* waits[] = {"1 ms", "2 ms", "4 ms", "8 ms", "8 ms", "8 ms"};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(log->notices[i], ended + "; starting it again in " + waits[i]);
  ASSERT_GE(log->messages.size(), 6u);
  EXPECT_EQ(log->messages[0].Id, 7u);
  ASSERT_TRUE(log->messages[0].Content.Text.has_value());
  EXPECT_EQ(log->messages[0].Content.Text->Body, "!honk");
  // Arguments of the listener: nothing beyond "chat api-listen".
  EXPECT_NE(file("argv").find("chat api-listen\n"), std::string::npos);
  EXPECT_EQ(file("argv").find("chat api-listen "), std::string::npos);
}

TEST_F(FakeKeybase, StoppingKillsASilentListener) {
  // With hang present the listener prints nothing and sleeps, so no output arrives that could wake
  // a reader to notice the stop.
  write("hang", "");
  ClientOptions o = options();
  o.onListenerEnd = [](std::string_view) {};
  const ChatClient client(o);
  {
    std::jthread listener(
        [&client](std::stop_token stop) { client.listenUntil([](ChatMessage) {}, stop); });
    // Gives the listener time to start its program. A stop requested before that would leave no
    // child to kill, and the test would pass without showing anything.
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(harness::noChildrenLeft());
}

TEST_F(FakeKeybase, ListenerThatCannotStartIsRetried) {
  auto log = std::make_shared<ListenLog>();
  ClientOptions o;
  o.program = "corvane-no-such-program";
  o.listenRetryFirst = 1ms;
  noteListenerEnds(o, log);
  const ChatClient client(o);
  {
    std::jthread listener(
        [&client](std::stop_token stop) { client.listenUntil([](ChatMessage) {}, stop); });
    EXPECT_TRUE(log->waitFor([&] { return log->notices.size() >= 2; }));
  }
  std::lock_guard lock(log->mutex);
  EXPECT_EQ(log->notices[0],
            "cannot run corvane-no-such-program: No such file or directory; starting it again in "
            "1 ms");
}

}  // namespace
}  // namespace keybase
