// `keybase chat api-listen`: notification lines in the real shape; live messages only, or each
// message exactly once with replay; channel filters.
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "sim_test.h"

namespace simtest {
namespace {

using namespace std::chrono_literals;

// A missing or broken fixture does not throw. The parse gives a discarded value, which is not an
// object, so the check below fails with the file's name and the test goes on.
Json fixture(const std::string& name) {
  std::ifstream in(std::string(KEYBASE_FIXTURES) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  Json value = Json::parse(text.str(), nullptr, false);
  EXPECT_TRUE(value.is_object()) << name;
  return value;
}

// Our notification has every key of a captured one, with values of the same kind, except
// "public", which newer clients leave out; it adds only what newer clients add.
void expectShapeOf(const Json& ours, const Json& captured, const std::string& path = "") {
  static const std::set<std::string> kNewerKeys{"emojis", "is_ephemeral", "e_time"};
  // The two loops check both directions: here each captured key must be in ours, and the last loop
  // looks for keys of ours that the capture lacks. The recursion applies the same rules, and the
  // same newer keys, at every depth of nested objects.
  for (auto it = captured.begin(); it != captured.end(); ++it) {
    if (it.key() == "public") continue;
    const std::string where = path + "/" + it.key();
    // A failed ASSERT leaves only the current call. After a failure in a nested object, the outer
    // call carries on with its remaining keys, so one run can report several differences.
    ASSERT_TRUE(ours.contains(it.key())) << "missing " << where;
    const Json& mine = ours[it.key()];
    if (it->is_object()) {
      ASSERT_TRUE(mine.is_object()) << where;
      expectShapeOf(mine, *it, where);
    } else if (!it->is_null() && !it->is_array()) {  // lists may be null when empty
      // type_name() says "number" for integers and floats alike, so those two are not told apart.
      // Making one side a std::string compares the text and not two char pointers.
      EXPECT_EQ(mine.type_name(), std::string(it->type_name())) << where;
    }
  }
  for (auto it = ours.begin(); it != ours.end(); ++it) {
    EXPECT_TRUE(captured.contains(it.key()) || kNewerKeys.contains(it.key()))
        << "unexpected " << path << "/" << it.key();
  }
}

// Uses ordered_json because it keeps keys in the order of the text, while nlohmann's default
// object sorts them. An empty member means the top-level object.
std::vector<std::string> keyOrder(const std::string& line, const std::string& member = "") {
  nlohmann::ordered_json value = nlohmann::ordered_json::parse(line, nullptr, false);
  // If the member is missing, operator[] adds it as null, which has nothing to iterate. The result
  // is then an empty list and the caller's comparison fails.
  const nlohmann::ordered_json& object = member.empty() ? value : value[member];
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Tests here pair listen(), which starts a listener, with next(), which takes one notification
// from it. Without replay a message posted too early would be missed, so listen() returns only
// once the simulator's count of started listeners has gone up, or after 10 seconds.
class Listen : public SimTest {
 protected:
  // Starts a listener and waits until it relays: only what is posted after that reaches it.
  std::unique_ptr<Child> listen(const std::vector<std::string>& flags = {}) const {
    // Read before the child starts. Read later, the count might already include the new listener,
    // and the loop would wait for one more that never comes. If it is 1 here, the wait ends when
    // it reads 2.
    const std::uint64_t before = started();
    std::vector<std::string> argv{kProgram, "chat", "api-listen"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    auto child = std::make_unique<Child>(argv, home());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (started() <= before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    // An EXPECT, since ASSERT cannot be used in a function that returns a value. The child is
    // handed back even when it did not begin in time.
    EXPECT_GT(started(), before) << "the listener did not begin";
    return child;
  }
  std::uint64_t started() const {
    return simLines({"listeners"}).at(0).at("started").get<std::uint64_t>();
  }
  // The 10 seconds are only an upper limit, as readLine returns as soon as a line is there. A line
  // that is not JSON gives a discarded value and not an exception.
  static Json next(Child& listener) {
    std::optional<std::string> line = listener.readLine(10s);
    EXPECT_TRUE(line.has_value()) << "no notification";
    return line ? Json::parse(*line, nullptr, false) : Json();
  }
};

TEST_F(Listen, DeliversEveryMessageOnceInTheRealShapeWithReplay) {
  ASSERT_EQ(sim({"mode", "--replay", "on"}).status, 0);
  // Posted before any listener runs: delivered when one starts.
  const Posted dm = post({"--from", "someoneelse", "--device", "home thing", "--dm", "hi"});
  auto listener = listen();
  // Read as raw text and not through next(), because the key order can only be checked on the line
  // itself.
  std::optional<std::string> firstLine = listener->readLine(10s);
  ASSERT_TRUE(firstLine.has_value());
  const Json first = Json::parse(*firstLine);
  expectShapeOf(first, fixture("listen-text-dm.pretty.json"));
  EXPECT_EQ(keyOrder(*firstLine),
            (std::vector<std::string>{"type", "source", "msg", "pagination"}));
  EXPECT_EQ(
      keyOrder(*firstLine, "msg"),
      (std::vector<std::string>{"id", "conversation_id", "channel", "sender", "sent_at",
                                "sent_at_ms", "content", "prev", "unread", "channel_mention"}));
  EXPECT_EQ(first["type"], "chat");
  EXPECT_EQ(first["source"], "remote");
  const Json& msg = first["msg"];
  EXPECT_EQ(msg["id"], 1);
  EXPECT_EQ(msg["conversation_id"], dm.conv);
  EXPECT_EQ(msg["channel"], Json::parse(R"({"name":"corvane,someoneelse",)"
                                        R"("members_type":"impteamnative","topic_type":"chat"})"));
  EXPECT_EQ(msg["sender"]["username"], "someoneelse");
  EXPECT_EQ(msg["sender"]["device_name"], "home thing");
  EXPECT_EQ(msg["content"]["text"]["body"], "hi");
  EXPECT_EQ(first["pagination"],
            Json::parse(R"({"next":"01","previous":"01","num":1,"last":false})"));

  post({"--from", "alice", "--team", "yourcompany.marketing", "--topic", "lunchtalk", "lunch?"});
  const Json team = next(*listener);
  expectShapeOf(team, fixture("listen-text-team.pretty.json"));
  EXPECT_EQ(team["msg"]["channel"]["topic_name"], "lunchtalk");

  // The bot's own reaction and text come back as remote messages from the bot.
  const Finished sent = chatApi(
      R"({"method":"reaction","params":{"options":{"conversation_id":")" + dm.conv +
      R"(","message_id":1,"message":{"body":":sunglasses:"}}}})" + sendTo(dm.conv, "hello"));
  // Both requests went through one run, reaction first, so their notifications are expected in
  // that order.
  ASSERT_EQ(sent.status, 0) << sent.err;
  const Json reaction = next(*listener);
  expectShapeOf(reaction, fixture("listen-reaction.pretty.json"));
  EXPECT_EQ(reaction["msg"]["content"], Json::parse(R"({"type":"reaction","reaction":)"
                                                    R"({"m":1,"b":":sunglasses:"}})"));
  EXPECT_EQ(reaction["msg"]["sender"]["username"], kUser);
  EXPECT_EQ(reaction["msg"]["sender"]["device_name"], kDevice);
  const Json own = next(*listener);
  EXPECT_EQ(own["source"], "remote");
  // Ids count within a conversation: the direct message is 1, the reaction 2 and this text 3. The
  // team message in between belongs to another conversation and takes none of them.
  EXPECT_EQ(own["msg"]["id"], 3);
  EXPECT_EQ(own["msg"]["content"]["text"]["body"], "hello");
  EXPECT_TRUE(listener->stderrText().starts_with(
      "Listening for chat notifications. Config: {showLocal:false showNewConvs:false "
      "hideExploding:false}, subscribeDevChannels: false\n"));
  listener.reset();  // killed mid-run

  // A new listener delivers only what came after: nothing twice across the restart.
  post({"--from", "someoneelse", "--dm", "--ephemeral", "gone soon"});
  // The exploding message was posted while nothing listened, so it arrives by replay. Messages 1
  // to 3 must not come again although the first listener was killed, so what had been delivered
  // must be on record by then.
  listener = listen();
  const Json exploding = next(*listener);
  EXPECT_EQ(exploding["msg"]["id"], 4);
  EXPECT_EQ(exploding["msg"]["is_ephemeral"], true);
  EXPECT_GT(exploding["msg"]["e_time"].get<std::int64_t>(),
            exploding["msg"]["sent_at_ms"].get<std::int64_t>());
  // Silence here rules out a late repeat of an earlier message.
  EXPECT_EQ(listener->readLine(300ms), std::nullopt);
}

TEST_F(Listen, FaultDeliversWhatIsPendingThenExits) {
  ASSERT_EQ(sim({"mode", "--replay", "on"}).status, 0);
  // Set up before the listener starts and limited to one use, so it hits the first listener and
  // spares the second.
  ASSERT_EQ(sim({"fault", "add", "--op", "api-listen", "--exit", "3", "--times", "1", "--message",
                 "connection to service lost: error during ping: gone"})
                .status,
            0);
  post({"--from", "alice", "--team", "acme", "before"});
  {
    auto listener = listen();
    EXPECT_EQ(next(*listener)["msg"]["content"]["text"]["body"], "before");
    // Waiting for the exit before reading stderr matters: only after the child has ended does
    // stderrText() read up to the end.
    EXPECT_EQ(listener->wait(10s), 3);
    EXPECT_NE(listener->stderrText().find(
                  "\xe2\x96\xb6 ERROR connection to service lost: error during ping: gone\n"),
              std::string::npos);
  }
  // The fault is used up: the next listener stays and keeps delivering.
  auto listener = listen();
  // No status after 300 ms means it is still running.
  EXPECT_EQ(listener->wait(300ms), std::nullopt);
  post({"--from", "alice", "--team", "acme", "after"});
  // The first line is "after", so "before" was not delivered a second time.
  EXPECT_EQ(next(*listener)["msg"]["content"]["text"]["body"], "after");
}

// As on the service: what is posted while no listener runs is lost to listeners, and every
// listener that runs sees every message.
TEST_F(Listen, WithoutReplayOnlyLiveMessagesAreRelayed) {
  post({"--from", "alice", "--team", "acme", "before any listener"});
  auto first = listen();
  auto second = listen();
  post({"--from", "alice", "--team", "acme", "live"});
  for (Child* listener : {first.get(), second.get()}) {
    const Json line = next(*listener);
    EXPECT_EQ(line["msg"]["content"]["text"]["body"], "live");
    // The post made before either listener began took id 1, so the live one is 2.
    EXPECT_EQ(line["msg"]["id"], 2);
  }
  // Both listeners must be gone before the next post, or it would not fall into a gap.
  first.reset();
  second.reset();
  post({"--from", "alice", "--team", "acme", "in the gap"});
  auto third = listen();
  post({"--from", "alice", "--team", "acme", "after the restart"});
  const Json line = next(*third);
  EXPECT_EQ(line["msg"]["content"]["text"]["body"], "after the restart");
  // Id 3 went to the message in the gap. Seeing 4 shows that message was stored and counted, just
  // not relayed.
  EXPECT_EQ(line["msg"]["id"], 4);
  EXPECT_EQ(third->readLine(300ms), std::nullopt);
}

// --filter-channel and --filter-channels: only the named conversations; a team without a topic
// is every channel of it; a channel with no conversation ends the listener at once.
TEST_F(Listen, FiltersRelayOnlyTheNamedConversations) {
  // These two posts create the conversations that the filters name; without them the listeners
  // would end at once.
  const Posted dm = post({"--from", "alice", "--dm", "hi"});
  post({"--from", "alice", "--team", "acme", "--topic", "cars", "hi"});
  auto one = listen({"--filter-channel", R"({"name":"acme","members_type":"team",)"
                                         R"("topic_name":"cars"})"});
  // This listener also covers the other spellings: flag and value joined by "=", a direct chat
  // without members_type, and "Acme" in a different case from the team's name.
  auto many =
      listen({"--filter-channels=[{\"name\":\"corvane,alice\"},"
              "{\"name\":\"Acme\",\"members_type\":\"team\"}]"});
  post({"--from", "bob", "--team", "other", "not wanted"});
  post({"--from", "alice", "--team", "acme", "--topic", "general", "general"});
  post({"--from", "alice", "--team", "acme", "--topic", "cars", "cars"});
  post({"--from", "alice", "--dm", "direct"});
  // "general" was posted to the same team before "cars", so getting "cars" first shows that the
  // topic was filtered too.
  EXPECT_EQ(next(*one)["msg"]["content"]["text"]["body"], "cars");
  EXPECT_EQ(one->readLine(300ms), std::nullopt);
  std::vector<std::string> bodies;
  std::string lastConv;
  for (int i = 0; i < 3; ++i) {
    const Json line = next(*many);
    bodies.push_back(line["msg"]["content"]["text"]["body"].get<std::string>());
    lastConv = line["msg"]["conversation_id"].get<std::string>();
  }
  // The messages come from three conversations but keep the order in which they were posted.
  EXPECT_EQ(bodies, (std::vector<std::string>{"general", "cars", "direct"}));
  EXPECT_EQ(lastConv, dm.conv);
  EXPECT_EQ(many->readLine(300ms), std::nullopt);

  const Finished unknown =
      keybase({"chat", "api-listen", "--filter-channel", R"({"name":"nobody,corvane"})"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.out, "");
  // The message shows the name twice: first as it was given, then with its members in the order
  // the lookup used.
  EXPECT_NE(unknown.err.find("\xe2\x96\xb6 [ERRO keybase main.go:86] 001 Unable to find chat "
                             "channel for \"nobody,corvane\": no conversations matched "
                             "\"corvane,nobody\"\n"),
            std::string::npos)
      << unknown.err;
}

TEST_F(Listen, EndsWhenItsReaderGoesAway) {
  auto listener = listen();
  // Still running here, so the exit below can be put down to the closed pipe.
  EXPECT_EQ(listener->wait(100ms), std::nullopt);
  listener->closeStdout();  // nothing to write, yet it must notice
  EXPECT_EQ(listener->wait(10s), 128 + SIGPIPE);
}

}  // namespace
}  // namespace simtest
