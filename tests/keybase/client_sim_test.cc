// ChatClient end to end against the simulator of the `keybase` program, found first on PATH as
// the real program would be, with its state in a fresh folder per test.
#include <gtest/gtest.h>

#include <signal.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/tasks.h"
#include "files.h"
#include "keybase/chat_client.h"
#include "listen_log.h"
#include "os/process.h"
#include "temp_dir.h"

namespace keybase {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Fixture that gives a test its own simulator. googletest builds a new fixture object for each
// test, so `home_` is new too. `KEYBASE_SIM_HOME` carries the folder to both the test's control
// commands and the programs the client starts, because child processes inherit the environment.
// That shared state lets a test inject a fault or read the outbox for a client it runs beside.
class SimKeybase : public ::testing::Test {
 protected:
  // Runs once per test suite, and KeptChatApi inherits it, so one process can come through here
  // twice. The prefix check keeps the folder from being put in front again: `/usr/bin` becomes
  // `/sim:/usr/bin` the first time and stays so the second.
  static void SetUpTestSuite() {
    const std::string simDir = std::filesystem::path(KEYBASE_SIM).parent_path().string();
    const char* path = std::getenv("PATH");
    // `getenv` gives null when PATH is not set, and a `std::string` must not be built from null.
    const std::string current = path ? path : "/usr/bin:/bin";
    if (!current.starts_with(simDir + ":")) ::setenv("PATH", (simDir + ":" + current).c_str(), 1);
  }

  void SetUp() override {
    ::setenv("KEYBASE_SIM_HOME", home_.path.c_str(), 1);
    // Comes after the variable is set, since this command already works on the folder it names.
    // Tests start signed in as this user.
    sim({"init", "--user", "corvanebot"});
  }

  // A control command of the simulator; it must succeed.
  std::string sim(std::vector<std::string> args) {
    // Goes in front of the caller's words, so `sim({"logout"})` runs `keybase sim logout` and
    // finds the program through PATH.
    args.insert(args.begin(), {"keybase", "sim"});
    auto r = os::runProcess(args, {}, 30s);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that gives a string. A failed command therefore marks the test as failed and goes
    // on with what is returned below.
    EXPECT_TRUE(r && r->status.success())
        << os::commandLabel(args) << ": " << (r ? r->stderrText : r.error().message);
    return r ? r->stdoutText : std::string();
  }
  // Runs a control command that prints one JSON document per line and gives them in the order
  // printed. Blank lines are skipped because `json::parse` throws on empty text; no output gives
  // an empty vector.
  std::vector<json> simLines(std::vector<std::string> args) {
    std::vector<json> lines;
    std::istringstream text(sim(std::move(args)));
    for (std::string line; std::getline(text, line);)
      if (!line.empty()) lines.push_back(json::parse(line));
    return lines;
  }
  // Posts an incoming message; gives its id and conversation.
  std::pair<std::uint64_t, std::string> post(std::vector<std::string> args) {
    // `sim` later puts its own words before this one, giving `keybase sim post --from alice ...`.
    // Output that is not JSON, or lacks one of the two keys, throws, which googletest reports as a
    // failure of the test.
    args.insert(args.begin(), "post");
    const json posted = json::parse(sim(std::move(args)));
    return {posted.at("id").get<std::uint64_t>(), posted.at("conversation_id").get<std::string>()};
  }

  // Built before SetUp runs, so its path is there to be exported.
  harness::TempDir home_;
};

TEST_F(SimKeybase, StatusSignedInAndOut) {
  {
    const ChatClient client;
    EXPECT_TRUE(client.loggedIn());
    EXPECT_EQ(client.username(), "corvanebot");
  }
  // Each check from here on asks through a new ChatClient, so the answer does not rest on what an
  // earlier object had read.
  sim({"logout"});
  EXPECT_FALSE(ChatClient().loggedIn());
  sim({"login"});
  EXPECT_TRUE(ChatClient().loggedIn());
  sim({"init", "--user", "corvanebot", "--logged-out"});
  EXPECT_FALSE(ChatClient().loggedIn());
}

TEST_F(SimKeybase, FailingStatusIsNotSignedIn) {
  // The status command itself fails here, unlike above, where it answers that nobody is signed in.
  // `loggedIn` has to turn both into false, as it has no way to hand back an error.
  sim({"fault", "add", "--op", "status", "--exit", "2"});
  EXPECT_FALSE(ChatClient().loggedIn());
}

TEST_F(SimKeybase, SendToConversation) {
  const auto [id, conv] = post({"--from", "alice", "--team", "acme", "!honk"});
  const ChatClient client;
  // `sendMessage` must not treat the body as a format: the percent signs and `%s` have to arrive
  // unchanged. `sendMessagef` below does format, and puts `abc-1` in place of `%+v`.
  ASSERT_TRUE(client.sendMessage(conv, "sent as is: 50% %s %+v").has_value());
  ASSERT_TRUE(client.sendMessagef(conv, "Contact @dovrek42 with code %+v", "abc-1").has_value());
  const auto outbox = simLines({"outbox"});
  // ASSERT, because indexing a shorter vector below would be undefined behaviour.
  ASSERT_EQ(outbox.size(), 2u);
  EXPECT_EQ(outbox[0].at("method"), "send");
  EXPECT_EQ(outbox[0].at("conversation_id"), conv);
  EXPECT_EQ(outbox[0].at("body"), "sent as is: 50% %s %+v");
  EXPECT_EQ(outbox[1].at("body"), "Contact @dovrek42 with code abc-1");
}

TEST_F(SimKeybase, SendToChannel) {
  ChatChannel logs;
  logs.Name = "quillmoor.logs";
  logs.MembersType = "team";
  logs.TopicName = "corvane";
  const ChatClient client;
  ASSERT_TRUE(client.sendToChannel(logs, "[Corvane] Debug: started").has_value());
  const auto outbox = simLines({"outbox"});
  ASSERT_EQ(outbox.size(), 1u);
  EXPECT_EQ(outbox[0].at("method"), "send");
  // Compares the whole object, so an extra key fails as surely as a wrong value: the request may
  // name just the three fields set above. The order of keys does not matter to the comparison.
  EXPECT_EQ(
      outbox[0].at("channel"),
      json::parse(R"({"name":"quillmoor.logs","members_type":"team","topic_name":"corvane"})"));
  EXPECT_EQ(outbox[0].at("body"), "[Corvane] Debug: started");
}

TEST_F(SimKeybase, BodyLimitIsTheServicesAndComesBackAsTheError) {
  const auto [id, conv] = post({"--from", "alice", "--dm", "hi"});
  const ChatClient client;
  // Exactly at the limit, so it must go through; the next send is one byte over and must not.
  EXPECT_TRUE(client.sendMessage(conv, std::string(10000, 'a')).has_value());
  const auto tooLong = client.sendMessage(conv, std::string(10001, 'b'));
  ASSERT_FALSE(tooLong.has_value());
  EXPECT_EQ(tooLong.error().message,
            "message of size 10001 bytes exceeds the maximum length of 10000 bytes");
  // Bytes count, not characters: 3334 three-byte characters are 10002 bytes.
  std::string wide;
  // One euro sign, three bytes in UTF-8. A count of characters would give 3334 and let the body
  // pass.
  for (int i = 0; i < 3334; ++i) wide += "\xe2\x82\xac";
  EXPECT_FALSE(client.sendMessage(conv, wide).has_value());
  const auto outbox = simLines({"outbox"});
  // Of the three sends just the first left a trace, so a refused body is not cut short and posted.
  ASSERT_EQ(outbox.size(), 1u);
  EXPECT_EQ(outbox[0].at("body").get<std::string>().size(), 10000u);
}

// Today's program answers the refusal as JSON and exits 0; older ones exit 2. Either way it is
// the send's failure, with the program's words.
TEST_F(SimKeybase, EmptyBodyIsRefusedByTheProgram) {
  const auto [id, conv] = post({"--from", "alice", "--dm", "hi"});
  const auto sent = ChatClient().sendMessage(conv, "");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().message, "invalid send v1 options: invalid message, body cannot be empty");
  // Switches the simulator to ending with a status instead of answering in JSON, which takes the
  // client through its other error path.
  sim({"mode", "--errors", "exit"});
  const auto old = ChatClient().sendMessage(conv, "");
  ASSERT_FALSE(old.has_value());
  // Here the client makes the text itself: the command, how it ended, then what the program
  // printed. The three escaped bytes are the UTF-8 form of U+25B6, the triangle the program puts
  // before its errors.
  EXPECT_EQ(old.error().message,
            "keybase chat api exited with status 2: \xe2\x96\xb6 ERROR invalid send v1 options: "
            "invalid message, body cannot be empty");
  EXPECT_TRUE(simLines({"outbox"}).empty());
}

TEST_F(SimKeybase, ReactAndDelete) {
  const auto [id, conv] = post({"--from", "alice", "--team", "acme", "!auth alice pw"});
  const ChatClient client;
  ASSERT_TRUE(client.react(conv, id, ":car:").has_value());
  ASSERT_TRUE(client.deleteMessage(conv, id).has_value());
  const auto outbox = simLines({"outbox"});
  ASSERT_EQ(outbox.size(), 2u);
  EXPECT_EQ(outbox[0].at("method"), "reaction");
  EXPECT_EQ(outbox[0].at("conversation_id"), conv);
  // Compared with a number, so an id sent as a JSON string would not match.
  EXPECT_EQ(outbox[0].at("message_id"), id);
  EXPECT_EQ(outbox[0].at("body"), ":car:");
  EXPECT_EQ(outbox[1].at("method"), "delete");
  EXPECT_EQ(outbox[1].at("message_id"), id);
}

TEST_F(SimKeybase, AdvertiseCommands) {
  std::vector<CommandAdvertisement> adverts(2);
  adverts[0].Type = "public";
  adverts[0].Commands.resize(1);
  adverts[0].Commands[0].Name = "honk";
  adverts[0].Commands[0].Description = "Honk the horn";
  adverts[1].Type = "public";
  adverts[1].Commands.resize(1);
  adverts[1].Commands[0].Name = "temp";
  adverts[1].Commands[0].Description = "Set the temperature";
  adverts[1].Commands[0].Usage = "<degrees>";
  ASSERT_TRUE(ChatClient().advertiseCommands("Corvane", adverts).has_value());
  // The first command sets no usage, yet the key is expected with an empty string: unset advert
  // fields are sent, not left out. Comparing parsed JSON makes key order and spacing irrelevant,
  // but the two adverts must keep their order.
  EXPECT_EQ(json::parse(sim({"adverts"})), json::parse(R"({"alias":"Corvane","advertisements":[
      {"type":"public","commands":[{"name":"honk","description":"Honk the horn","usage":""}]},
      {"type":"public","commands":[{"name":"temp","description":"Set the temperature","usage":"<degrees>"}]}]})"));
}

TEST_F(SimKeybase, KeyValueRoundTrip) {
  const ChatClient client;
  // Never written: an empty value (null in the reply) and no error.
  auto entry = client.kvGet("acme", "corvane", "authtok");
  ASSERT_TRUE(entry.has_value()) << entry.error().message;
  EXPECT_EQ(entry->EntryValue, "");
  // Revision 0 stands for a key without any write. The put below makes it 1 and the delete makes
  // it 2, so deleting counts as a change and does not set the number back.
  EXPECT_EQ(entry->Revision, 0);

  ASSERT_TRUE(client.kvPut("acme", "corvane", "authtok", R"({"access_token":"t"})").has_value());
  entry = client.kvGet("acme", "corvane", "authtok");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->TeamName, "acme");
  EXPECT_EQ(entry->EntryValue, R"({"access_token":"t"})");
  EXPECT_EQ(entry->Revision, 1);
  // Asks the simulator directly, so the check does not depend on the client reading back its own
  // writing.
  EXPECT_EQ(json::parse(sim({"kv", "get", "acme", "corvane", "authtok"})).at("entryValue"),
            R"({"access_token":"t"})");

  // Teams are apart.
  entry = client.kvGet("other", "corvane", "authtok");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->EntryValue, "");

  ASSERT_TRUE(client.kvDelete("acme", "corvane", "authtok").has_value());
  entry = client.kvGet("acme", "corvane", "authtok");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->EntryValue, "");
  EXPECT_EQ(entry->Revision, 2);
  // Deleting it again, or what was never there, is answered 2762: success.
  EXPECT_TRUE(client.kvDelete("acme", "corvane", "authtok").has_value());
  EXPECT_TRUE(client.kvDelete("acme", "corvane", "startPass").has_value());
}

TEST_F(SimKeybase, KeyValueRevisionsAndRefusals) {
  const ChatClient client;
  // The last argument is the revision the write is to create. A new key takes 1; asking for 1
  // again fails, because the next is 2. By the same count the delete with 5 is refused and the one
  // with 2 succeeds.
  ASSERT_TRUE(client.kvPut("acme", "corvane", "startPass", "pw", 1).has_value());
  const auto again = client.kvPut("acme", "corvane", "startPass", "pw2", 1);
  ASSERT_FALSE(again.has_value());
  EXPECT_NE(again.error().message.find("2760"), std::string::npos) << again.error().message;
  EXPECT_FALSE(client.kvDelete("acme", "corvane", "startPass", 5).has_value());
  EXPECT_TRUE(client.kvDelete("acme", "corvane", "startPass", 2).has_value());
  // The store refuses an empty value.
  EXPECT_FALSE(client.kvPut("acme", "corvane", "startPass", "").has_value());
}

TEST_F(SimKeybase, ServiceErrorsBecomeTheErrorText) {
  // The fault is tied to one team. The same read for `other` must still work, which shows that the
  // failure belongs to the request and not to the client.
  sim({"fault", "add", "--op", "kvstore.get", "--team", "acme", "--code", "2623", "--message",
       "You are not a member of this team (error 2623)"});
  const ChatClient client;
  const auto entry = client.kvGet("acme", "corvane", "authtok");
  ASSERT_FALSE(entry.has_value());
  EXPECT_EQ(entry.error().message, "You are not a member of this team (error 2623)");
  EXPECT_TRUE(client.kvGet("other", "corvane", "authtok").has_value());

  // `kvDelete` has to go by the code 2762, since the message here is an arbitrary word.
  sim({"fault", "add", "--op", "kvstore.del", "--code", "2762", "--message", "gone"});
  EXPECT_TRUE(client.kvDelete("acme", "corvane", "authtok").has_value());
  sim({"fault", "add", "--op", "kvstore.del", "--code", "2760", "--message", "wrong revision"});
  sim({"fault", "add", "--op", "chat.send", "--exit", "2"});
  const auto [id, conv] = post({"--from", "alice", "--dm", "hi"});
  const auto sent = client.sendMessage(conv, "x");
  ASSERT_FALSE(sent.has_value());
  // Checks just the start, as what the program printed may follow the status.
  EXPECT_TRUE(sent.error().message.starts_with("keybase chat api exited with status 2"))
      << sent.error().message;
}

TEST_F(SimKeybase, HungProgramIsKilled) {
  sim({"fault", "add", "--op", "kvstore.get", "--hang", "60"});
  ClientOptions options;
  // Far below the default a test would have to sit through; the error text states this value in
  // milliseconds.
  options.timeout = 500ms;
  const ChatClient client(options);
  const auto entry = client.kvGet("acme", "corvane", "authtok");
  ASSERT_FALSE(entry.has_value());
  EXPECT_EQ(entry.error().message,
            "keybase kvstore api did not finish within 500 ms and was killed");
  // Looked at while the client still exists, so its destructor cannot be what ended the process.
  EXPECT_TRUE(harness::noChildrenLeft());
}

TEST_F(SimKeybase, NoRequestShowsInTheArguments) {
  // Goes out both as a stored value and inside a message body. Arguments can be read by other
  // processes through `/proc`, so the text must not turn up in any recorded command line.
  const std::string secret = "hunter2-do-not-show";
  const auto [id, conv] = post({"--from", "alice", "--team", "acme", "!auth alice pw"});
  const ChatClient client;
  ASSERT_TRUE(client.kvPut("acme", "corvane", "startPass", secret).has_value());
  ASSERT_TRUE(client.kvGet("acme", "corvane", "startPass").has_value());
  ASSERT_TRUE(client.sendMessage(conv, "text " + secret).has_value());
  ASSERT_TRUE(client.react(conv, id, ":car:").has_value());
  int apiRuns = 0;
  for (const json& argv : simLines({"invocations"})) {
    ASSERT_TRUE(argv.is_array());
    EXPECT_EQ(argv.dump().find(secret), std::string::npos) << argv.dump();
    // The quotes are part of the search: `dump` quotes each argument, so this finds an argument
    // that is exactly `-m` and not one that merely contains those characters.
    EXPECT_EQ(argv.dump().find("\"-m\""), std::string::npos) << argv.dump();
    // Leaves out the program name, so `args` is for example `chat`, `api`. The size check below
    // then proves that nothing follows those two words.
    const std::vector<std::string> args(argv.begin() + 1, argv.end());
    if (args.size() >= 2 && args[1] == "api") {
      ++apiRuns;
      EXPECT_EQ(args.size(), 2u) << argv.dump();
    }
  }
  // One kept process for each of `kvstore api` and `chat api`, reused for the second request.
  EXPECT_EQ(apiRuns, 2);
}

// The `keybase chat api` children of this process, by pid.
std::vector<pid_t> chatApiChildren() {
  std::vector<pid_t> found;
  std::error_code ec;
  // Linux lists children under the thread that started them, and a send may run on a thread of its
  // own, so all threads are looked through. With the error code passed in, a folder that cannot be
  // opened gives an empty result instead of an exception.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::istringstream children(harness::readFile(task.path().string() + "/children"));
    for (pid_t child; children >> child;) {
      const std::string cmdline = harness::readFile("/proc/" + std::to_string(child) + "/cmdline");
      // Arguments in `cmdline` each end in a zero byte, so the length is given: 4 + 1 + 3 + 1 = 9.
      // Without it the string would stop after `chat`. A `chat api-listen` child does not match,
      // and neither does a zombie, whose `cmdline` is empty.
      if (cmdline.ends_with(std::string("chat\0api\0", 9))) found.push_back(child);
    }
  }
  return found;
}

// Tests of the `chat api` process that a client keeps between requests. They stop it, hang it or
// let it end, then judge by two records of the simulator: which bodies were sent, and how many
// processes were started for them.
class KeptChatApi : public SimKeybase {
 protected:
  // Waits until the simulator has taken up every injected fault: the request it hangs has been
  // read by a kept process.
  bool faultsTaken() {
    // Works with faults added with `--times 1`, which leave the list when used. Gives up after
    // 1000 rounds, at least ten seconds of sleeping, so a request that never arrives fails the
    // test instead of blocking it.
    for (int i = 0; i < 1000; ++i) {
      if (simLines({"fault", "list"}).empty()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::vector<std::string> sentBodies() {
    std::vector<std::string> bodies;
    for (const json& e : simLines({"outbox", "--method", "send"}))
      bodies.push_back(e.at("body").get<std::string>());
    return bodies;
  }
  // Counts starts, not living processes, so ended ones are included. The exact size of 3 means
  // program, `chat` and `api` with nothing after them.
  int chatApiRuns() {
    int runs = 0;
    for (const json& argv : simLines({"invocations"}))
      if (argv.size() == 3 && argv[1] == "chat" && argv[2] == "api") ++runs;
    return runs;
  }
};

TEST_F(KeptChatApi, ProcessKilledMidRequestFailsOnlyThatRequest) {
  const auto [id, conv] = post({"--from", "alice", "--dm", "hi"});
  const ChatClient client;
  ASSERT_TRUE(client.sendMessage(conv, "before").has_value());
  sim({"fault", "add", "--op", "chat.send", "--hang", "60", "--times", "1"});
  // The send blocks until its process is gone, so it needs its own thread. The lambda refers to
  // `client` and `conv`; being declared after them, `hung` is destroyed first, and its destructor
  // waits for the thread.
  auto hung = std::async(std::launch::async, [&] { return client.sendMessage(conv, "lost"); });
  // Has to come before the kill. A process that dies before reading the request is replaced
  // without an error, which is the next test's case.
  ASSERT_TRUE(faultsTaken());
  const std::vector<pid_t> running = chatApiChildren();
  ASSERT_EQ(running.size(), 1u) << "the kept process should carry the request";
  ::kill(running[0], SIGKILL);
  const auto lost = hung.get();
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().message, "keybase chat api was killed by signal 9 (SIGKILL)");
  ASSERT_TRUE(client.sendMessage(conv, "after").has_value());
  // `lost` is missing: a request that a process had already read is not sent again, as that could
  // post it twice.
  EXPECT_EQ(sentBodies(), (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ(chatApiRuns(), 2) << "started again once";
}

// A kept process that ended while idle (killed, say) costs no request: the next one finds it
// gone before it could read anything and is answered by a process of its own.
TEST_F(KeptChatApi, ProcessKilledWhileIdleCostsNoRequest) {
  const auto [id, conv] = post({"--from", "alice", "--dm", "hi"});
  const ChatClient client;
  ASSERT_TRUE(client.sendMessage(conv, "before").has_value());
  const std::vector<pid_t> idle = chatApiChildren();
  ASSERT_EQ(idle.size(), 1u);
  ::kill(idle[0], SIGKILL);
  // Gone once it is a zombie ("Z" after the command name in its stat line): unreaped, as the
  // client has not looked yet.
  const std::string statPath = "/proc/" + std::to_string(idle[0]) + "/stat";
  for (int i = 0; i < 1000; ++i) {
    const std::string stat = harness::readFile(statPath);
    // The command name stands in parentheses and may itself hold spaces or a `)`, so the search is
    // for the last one. Two characters on is the state: in `41 (keybase) Z 1` that is `Z`.
    if (stat.substr(stat.rfind(')') + 2, 1) == "Z") break;
    std::this_thread::sleep_for(5ms);
  }
  const auto after = client.sendMessage(conv, "after");
  ASSERT_TRUE(after.has_value()) << after.error().message;
  EXPECT_EQ(sentBodies(), (std::vector<std::string>{"before", "after"}));
  // The first process sent `before`; its replacement sent `after`.
  EXPECT_EQ(chatApiRuns(), 2) << "started again once";
}

TEST_F(KeptChatApi, HungRequestHoldsUpNoOther) {
  const auto [slowId, slow] = post({"--from", "alice", "--team", "slow", "hi"});
  const auto [id, conv] = post({"--from", "alice", "--dm", "hi"});
  const ChatClient client;
  ASSERT_TRUE(client.sendMessage(conv, "first").has_value());
  // Bound to the team `slow`, so sends to the other conversation are not touched by it.
  sim({"fault", "add", "--op", "chat.send", "--team", "slow", "--hang", "60", "--times", "1"});
  auto hung = std::async(std::launch::async, [&] { return client.sendMessage(slow, "late"); });
  ASSERT_TRUE(faultsTaken());
  const std::vector<pid_t> busy = chatApiChildren();
  ASSERT_EQ(busy.size(), 1u);
  // Both answered while the hung one still waits, on a process of their own that is kept.
  ASSERT_TRUE(client.sendMessage(conv, "second").has_value());
  ASSERT_TRUE(client.sendMessage(conv, "third").has_value());
  // A wait of zero just asks for the state; `timeout` means the hung send has still not returned.
  EXPECT_EQ(hung.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(sentBodies(), (std::vector<std::string>{"first", "second", "third"}));
  // One process carried `first` and then the hung request; the second carried both `second` and
  // `third`.
  EXPECT_EQ(chatApiRuns(), 2);
  ::kill(busy[0], SIGKILL);
  // The kill above ends the wait early, so the thread is finished before the client it uses goes
  // away.
  EXPECT_FALSE(hung.get().has_value());
}

// Programs before 2020-02 end on a refused request: that request fails and the next one gets a
// new process.
TEST_F(KeptChatApi, OldProgramEndingOnARefusalFailsOnlyThatRequest) {
  sim({"mode", "--errors", "exit"});
  const auto [id, conv] = post({"--from", "alice", "--dm", "hi"});
  const ChatClient client;
  ASSERT_TRUE(client.sendMessage(conv, "one").has_value());
  const auto refused = client.sendMessage(conv, "");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "keybase chat api exited with status 2: \xe2\x96\xb6 ERROR invalid send v1 options: "
            "invalid message, body cannot be empty");
  ASSERT_TRUE(client.sendMessage(conv, "two").has_value());
  EXPECT_EQ(sentBodies(), (std::vector<std::string>{"one", "two"}));
  // `one` and the refused request shared the first process; `two` needed another.
  EXPECT_EQ(chatApiRuns(), 2);
}

TEST_F(SimKeybase, ListenDeliversMessagesAndSurvivesAListenerFault) {
  auto received = std::make_shared<ListenLog>();
  ClientOptions options;
  // Shortens the pause before the listener is started again, which this test has to wait through.
  options.listenRetryFirst = 50ms;
  // Must come before the client is built, since the options are handed over there.
  noteListenerEnds(options, received);
  const ChatClient client(options);
  auto listenerRuns = [this] {
    int runs = 0;
    for (const json& argv : simLines({"invocations"}))
      if (argv.size() == 3 && argv[2] == "api-listen") ++runs;
    return runs;
  };
  auto waitForRuns = [&](int n) {
    for (int i = 0; i < 300 && listenerRuns() < n; ++i) std::this_thread::sleep_for(20ms);
    return listenerRuns() >= n;
  };
  {
    // The block sets the listener's lifetime: at its end the jthread asks for a stop and joins.
    // `client` is declared outside because the thread holds a reference to it.
    const std::jthread listener = listenInto(client, received);
    ASSERT_TRUE(waitForRuns(1));
    const auto [first, conv] = post({"--from", "alice", "--team", "acme", "!honk now"});
    ASSERT_TRUE(received->waitFor([&] { return received->messages.size() >= 1; }));

    sim({"fault", "add", "--op", "api-listen", "--exit", "2", "--times", "1"});
    // The order matters: first the notice that the old run ended, then the second start, then the
    // post. This way the second message tests the restarted listener.
    ASSERT_TRUE(received->waitFor([&] { return received->notices.size() >= 1; }));
    ASSERT_TRUE(waitForRuns(2));
    const auto [second, conv2] = post({"--from", "bob", "--dm", "!status"});
    ASSERT_TRUE(received->waitFor([&] { return received->messages.size() >= 2; }));

    // Taken after the last `waitFor`, which locks the same mutex. As it is declared after
    // `listener`, it is released before the thread is joined; otherwise a callback waiting for the
    // mutex would block that join for good.
    std::lock_guard lock(received->mutex);
    const ChatMessage& m = received->messages[0];
    EXPECT_EQ(m.Id, first);
    EXPECT_EQ(m.ConvID, conv);
    EXPECT_EQ(m.Channel.Name, "acme");
    EXPECT_EQ(m.Channel.MembersType, "team");
    EXPECT_EQ(m.Channel.TopicName, "general");
    EXPECT_EQ(m.Sender.Username, "alice");
    EXPECT_FALSE(m.IsEphemeral);
    ASSERT_TRUE(m.Content.Text.has_value());
    EXPECT_EQ(m.Content.Text->Body, "!honk now");
    EXPECT_EQ(received->messages[1].Id, second);
    EXPECT_EQ(received->messages[1].Channel.Name, "bob,corvanebot");
    EXPECT_TRUE(received->notices[0].starts_with("keybase chat api-listen exited with status 2"))
        << received->notices[0];
  }
  // Lets background work finish before the final count, so that a late second delivery would be
  // seen. The mutex is not held during this wait.
  base::globalTasks().waitIdle();
  std::lock_guard lock(received->mutex);
  EXPECT_EQ(received->messages.size(), 2u);  // none twice, also across the restart
  EXPECT_TRUE(harness::noChildrenLeft());
}

TEST_F(SimKeybase, ListenDeliversOtherContentWithoutText) {
  auto received = std::make_shared<ListenLog>();
  const ChatClient client;
  auto listenerStarted = [this] {
    for (const json& argv : simLines({"invocations"}))
      if (argv.size() == 3 && argv[2] == "api-listen") return true;
    return false;
  };
  {
    const std::jthread listener = listenInto(client, received);
    for (int i = 0; i < 300 && !listenerStarted(); ++i) std::this_thread::sleep_for(20ms);
    post({"--from", "alice", "--team", "acme", "--type", "attachment", "photo"});
    post({"--from", "alice", "--dm", "--ephemeral", "!auth alice pw"});
    ASSERT_TRUE(received->waitFor([&] { return received->messages.size() >= 2; }));
  }
  base::globalTasks().waitIdle();
  std::lock_guard lock(received->mutex);
  // Goes by content type and not by position, so the test does not depend on the order in which
  // the two messages arrive.
  for (const ChatMessage& m : received->messages) {
    if (m.Content.TypeName == "attachment") {
      EXPECT_FALSE(m.Content.Text.has_value());
    } else {
      EXPECT_TRUE(m.IsEphemeral);
      ASSERT_TRUE(m.Content.Text.has_value());
      EXPECT_EQ(m.Content.Text->Body, "!auth alice pw");
    }
  }
}

}  // namespace
}  // namespace keybase
