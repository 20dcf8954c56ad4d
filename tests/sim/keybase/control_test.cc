// The status command, the control interface, faults, and many runs at once.
#include <algorithm>
#include <set>
#include <thread>

#include "sim_test.h"

namespace simtest {
namespace {

using namespace std::chrono_literals;

class Control : public SimTest {};

TEST_F(Control, StatusSignedInAndOut) {
  for (const char* flag : {"-j", "--json"}) {
    SCOPED_TRACE(flag);
    // The first pass ends signed out, so the second needs this login to start from the same state.
    ASSERT_EQ(sim({"login"}).status, 0);
    const Finished in = keybase({"status", flag});
    ASSERT_EQ(in.status, 0) << in.err;
    EXPECT_GT(std::count(in.out.begin(), in.out.end(), '\n'), 10);  // indented, several lines
    const Json signedIn = Json::parse(in.out);
    EXPECT_EQ(signedIn["LoggedIn"], true);
    EXPECT_EQ(signedIn["Username"], kUser);
    EXPECT_EQ(signedIn["Device"]["name"], kDevice);

    ASSERT_EQ(sim({"logout"}).status, 0);
    // A global option before the subcommand, as keybase-bot writes it.
    const Finished out = keybase({"--no-auto-fork", "status", flag});
    ASSERT_EQ(out.status, 0) << out.err;
    const Json signedOut = Json::parse(out.out);
    EXPECT_EQ(signedOut["LoggedIn"], false);
    // Signing out keeps the user name but sets Device to null, so a name in the status is no proof
    // of being signed in.
    EXPECT_EQ(signedOut["Username"], kUser);
    EXPECT_TRUE(signedOut["Device"].is_null());
  }
  ASSERT_EQ(sim({"init", "--user", "other", "--logged-out"}).status, 0);
  EXPECT_EQ(Json::parse(keybase({"status", "-j"}).out)["LoggedIn"], false);
}

TEST_F(Control, Faults) {
  const Posted incoming = post({"--from", "alice", "--team", "acme", "hi"});
  auto get = [](const std::string& team) {
    return R"({"method":"get","params":{"options":{"team":")" + team +
           R"(","namespace":"corvane","entryKey":"authtok"}}})";
  };
  ASSERT_EQ(sim({"fault", "add", "--op", "kvstore.get", "--team", "acme", "--code", "2623",
                 "--message", "You are not a member of this team (error 2623)", "--times", "2"})
                .status,
            0);
  ASSERT_EQ(sim({"fault", "add", "--op", "chat.send", "--exit", "4", "--message", "down"}).status,
            0);
  ASSERT_EQ(sim({"fault", "add", "--op", "status", "--times", "1"}).status, 0);

  // Only the named team fails, as often as --times says.
  const Finished kv = kvstoreApi(get("other") + get("acme") + get("ACME") + get("acme"));
  // The calls go to other, acme, ACME and acme. The first does not match the fault, the next two
  // use up its two times, with the team matched regardless of case, and the fourth gets a normal
  // result. The run exits 0, as this fault is given as a JSON reply.
  ASSERT_EQ(kv.status, 0) << kv.err;
  const std::vector<Json> replies = jsonLines(kv.out);
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_TRUE(replies[0].contains("result"));
  // The x delimiter is needed because the message contains )" which would end a plain raw string.
  EXPECT_EQ(replies[1],
            Json::parse(R"({"error":{"code":2623,)"
                        R"x("message":"You are not a member of this team (error 2623)"}})x"));
  EXPECT_EQ(replies[2], replies[1]);
  EXPECT_TRUE(replies[3].contains("result"));

  const Finished send = chatApi(sendTo(incoming.conv, "x"));
  // With --exit the fault ends the program with that status, and its message goes to stderr
  // instead of a JSON reply.
  EXPECT_EQ(send.status, 4);
  EXPECT_EQ(send.err, "\xe2\x96\xb6 ERROR down\n");

  const Finished status = keybase({"status", "-j"});
  EXPECT_EQ(status.status, 2);
  EXPECT_EQ(status.out, "");
  EXPECT_TRUE(status.err.starts_with("\xe2\x96\xb6 ERROR ")) << status.err;
  EXPECT_EQ(keybase({"status", "-j"}).status, 0);

  // Faults whose times are used up have dropped off the list; this one was added without --times.
  EXPECT_EQ(simLines({"fault", "list"}).size(), 1u);  // chat.send, until cleared
  ASSERT_EQ(sim({"fault", "clear"}).status, 0);
  EXPECT_EQ(chatApi(sendTo(incoming.conv, "x")).status, 0);
  // The send that hit the fault recorded nothing, so the one entry is from after the clearing.
  EXPECT_TRUE(simLines({"outbox"}).size() == 1u);

  // A hang delays the answer, then the operation goes on.
  ASSERT_EQ(sim({"fault", "add", "--op", "kvstore.get", "--hang", "0.3"}).status, 0);
  const auto start = std::chrono::steady_clock::now();
  const Finished slow = kvstoreApi(get("acme"));
  // The bound sits a little under the 0.3 seconds asked for, and steady_clock is not moved by
  // changes to the system time.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  EXPECT_TRUE(jsonLines(slow.out).at(0).contains("result"));

  const Finished unknown = sim({"fault", "add", "--op", "chat.teleport"});
  // Control commands report this error with exit 1 and a prefix of their own, where the failed
  // status above gave 2 and the arrow.
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "keybase sim: unknown fault operation \"chat.teleport\"\n");
}

TEST_F(Control, ManyRunsAtOnceLoseNothing) {
  const Posted incoming = post({"--from", "alice", "--team", "acme", "hi"});
  constexpr int kSends = 24;
  constexpr int kPuts = 8;
  const std::string put =
      R"({"method":"put","params":{"options":{"team":"acme","namespace":"n","entryKey":"k",)"
      R"("entryValue":"v"}}})";
  std::vector<std::unique_ptr<Child>> senders;
  std::vector<std::unique_ptr<Child>> putters;
  for (int i = 0; i < kSends; ++i) {
    // Every process is started before any gets input, so their runs overlap.
    senders.push_back(
        std::make_unique<Child>(std::vector<std::string>{kProgram, "chat", "api"}, home()));
    // i takes the values 0, 3, 6 and so on up to 21, which gives the 8 putters and spreads them
    // among the 24 senders.
    if (i % 3 == 0 && putters.size() < kPuts) {
      putters.push_back(
          std::make_unique<Child>(std::vector<std::string>{kProgram, "kvstore", "api"}, home()));
    }
  }
  std::vector<std::thread> feeders;
  // Sized before the threads start: each thread writes its own element, so no lock is needed and
  // nothing moves while they run.
  std::vector<Finished> sendResults(senders.size());
  std::vector<Finished> putResults(putters.size());
  for (std::size_t i = 0; i < senders.size(); ++i) {
    // i is copied because the loop changes it; the rest is captured by reference and stays alive
    // until the joins below.
    feeders.emplace_back([&, i] {
      // Appended: "n" + std::to_string(i) trips a false -Wrestrict in GCC 12 at -O3.
      sendResults[i] = senders[i]->communicate(
          sendTo(incoming.conv, std::string("n").append(std::to_string(i))), 60s);
    });
  }
  for (std::size_t i = 0; i < putters.size(); ++i) {
    feeders.emplace_back([&, i] { putResults[i] = putters[i]->communicate(put, 60s); });
  }
  for (std::thread& feeder : feeders) feeder.join();

  // A set drops duplicates, so 24 distinct ids with 2 lowest and 25 highest mean that none was
  // given twice and none skipped.
  std::set<std::int64_t> ids;
  for (const Finished& done : sendResults) {
    ASSERT_EQ(done.status, 0) << done.err;
    ids.insert(jsonLines(done.out).at(0).at("result").at("id").get<std::int64_t>());
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kSends));
  EXPECT_EQ(*ids.begin(), 2);  // the incoming message is 1
  EXPECT_EQ(*ids.rbegin(), kSends + 1);
  std::set<std::int64_t> revisions;
  for (const Finished& done : putResults) {
    ASSERT_EQ(done.status, 0) << done.err;
    revisions.insert(jsonLines(done.out).at(0).at("result").at("revision").get<std::int64_t>());
  }
  EXPECT_EQ(revisions.size(), putters.size());
  EXPECT_EQ(simLines({"outbox"}).size(), static_cast<std::size_t>(kSends));
  // The stored revision must equal the number of puts, 8: two puts that both started from the same
  // revision would leave it lower.
  EXPECT_EQ(simLines({"kv", "get", "acme", "n", "k"}).at(0).at("revision"),
            static_cast<std::int64_t>(putters.size()));
}

TEST_F(Control, InvocationsWaitAndSeeding) {
  const Posted incoming = post({"--from", "alice", "--dm", "hi"});
  ASSERT_EQ(sim({"kv", "put", "acme", "corvane", "authtok", "seeded"}).status, 0);
  EXPECT_EQ(simLines({"kv", "get", "acme", "corvane", "authtok"}).at(0),
            Json::parse(R"({"teamName":"acme","namespace":"corvane","entryKey":"authtok",)"
                        R"("entryValue":"seeded","revision":1})"));

  // `wait` returns once the bot has done enough; it gives up after --timeout.
  Child waiter({kProgram, "sim", "wait", "--count", "1", "--conv", incoming.conv}, home());
  // No value means the process is still running, as nothing has been sent to the conversation yet.
  EXPECT_EQ(waiter.wait(100ms), std::nullopt);
  ASSERT_EQ(chatApi(sendTo(incoming.conv, "secret-in-stdin")).status, 0);
  const Finished waited = waiter.communicate("", 10s);
  EXPECT_EQ(waited.status, 0) << waited.err;
  EXPECT_EQ(jsonLines(waited.out).at(0).at("body"), "secret-in-stdin");
  // One entry is there from the send above, so waiting for two runs out of time.
  const Finished timedOut = sim({"wait", "--count", "2", "--timeout", "0.1"});
  EXPECT_EQ(timedOut.status, 1);
  EXPECT_EQ(timedOut.err, "keybase sim: timed out: 1 of 2 outbox entries\n");

  // Every run of the program but the control commands, argv as JSON arrays.
  ASSERT_EQ(keybase({"status", "-j"}).status, 0);
  // The record holds arguments only, so the text passed on stdin does not show up here.
  EXPECT_EQ(simLines({"invocations"}),
            (std::vector<Json>{Json::array({kProgram, "chat", "api"}),
                               Json::array({kProgram, "status", "-j"})}));

  // std::nullopt leaves this run without KEYBASE_SIM_HOME, which even a status query needs.
  const Finished noHome = run(kProgram, {"status", "-j"}, std::nullopt);
  EXPECT_EQ(noHome.status, 2);
  EXPECT_TRUE(noHome.err.starts_with("\xe2\x96\xb6 ERROR KEYBASE_SIM_HOME is not set"))
      << noHome.err;
}

}  // namespace
}  // namespace simtest
