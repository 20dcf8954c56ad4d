// The simulator's control interface, its request record, and its command line.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "tests/sim/tesla/test_support.h"

namespace simtest {
namespace {

// Drives the simulator as a separate program over HTTP, the way a client and a test author would.
// The fixture starts it with a scenario and a request log; tests change its state through the
// /sim/ paths, then call the ordinary API to see the effect, so a control change counts once a
// normal answer shows it. The command-line tests start the program themselves and judge it by exit
// status, error output and a demo sign-in.
const std::string kHonk = "/api/1/vehicles/" + std::to_string(kBigId) + "/command/honk_horn";
const std::string kCharge =
    "/api/1/vehicles/" + std::to_string(kBigId) + "/data_request/charge_state";

// Each test gets its own simulator process, so faults, patches and the request numbering start
// afresh and need no cleaning up.
class TeslaSimControl : public ::testing::Test {
 protected:
  harness::TempDir logDir;  // declared first: it outlives the simulator
  harness::TeslaSim sim{harness::ScenarioText{kScenario},
                        {"--requests-log", logDir.path + "/requests.jsonl"}};
  std::unique_ptr<httplib::Client> client = clientFor(sim);

  // An ASSERT here leaves this helper and not the calling test, so after a refused fault the test
  // runs on with the failure recorded.
  void addFault(const Json& fault) {
    auto r = control(*client, "/sim/fault", fault);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_TRUE(parseJson(r->body)["id"].is_number_integer());
  }
  // Asks the simulator anew each time. Control requests are not recorded, so calling this
  // repeatedly does not change the list it returns.
  Json requests() { return parseJson(client->Get("/sim/requests")->body); }
};

TEST_F(TeslaSimControl, PrintsWhereItListens) {
  // Compares the whole of stdout, so one extra line of output would fail as well.
  EXPECT_EQ(sim.stdoutText(), "listening on http://127.0.0.1:" + std::to_string(sim.port()) + "\n");
}

TEST_F(TeslaSimControl, FaultAnswersWithStatusBodyAndTypeForItsCount) {
  addFault({{"method", "POST"},
            {"path", kHonk},
            {"status", 500},
            {"body", "<html>oops</html>"},
            {"content_type", "text/html"},
            {"times", 2},
            {"headers", {{"Retry-After", "7"}}}});
  // With "times" at 2 the fault covers these two requests. The third gets the normal 200, and the
  // used-up fault is gone from the list.
  for (int i = 0; i < 2; ++i) {
    auto r = apiPost(*client, kHonk, "live-token");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(r->body, "<html>oops</html>");
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/html");
    EXPECT_EQ(r->get_header_value("Retry-After"), "7");
  }
  EXPECT_EQ(apiPost(*client, kHonk, "live-token")->status, 200);
  EXPECT_EQ(parseJson(client->Get("/sim/faults")->body).size(), 0u);
}

TEST_F(TeslaSimControl, FaultMatchesMethodAndPathOrPrefix) {
  // A path ending in "*" matches by what comes before the star, here with its final slash. The
  // charge_state path starts that way; "/api/1/vehicles" lacks the slash and is left alone.
  // Without "times" the fault has no end.
  addFault({{"method", "GET"},
            {"path", "/api/1/vehicles/*"},
            {"status", 429},
            {"body", "Retry in 45363 seconds"},
            {"content_type", "text/plain"}});
  auto r = apiGet(*client, kCharge, "live-token");
  EXPECT_EQ(r->status, 429);
  EXPECT_EQ(r->body, "Retry in 45363 seconds");
  EXPECT_EQ(apiPost(*client, kHonk, "live-token")->status, 200);             // other method
  EXPECT_EQ(apiGet(*client, "/api/1/vehicles", "live-token")->status, 200);  // outside the prefix
  // A JSON body may be given as JSON; with no times the fault stays.
  addFault({{"path", kHonk},
            {"status", 200},
            {"body", {{"response", {{"reason", "x"}, {"result", false}}}}}});
  // Asked twice, because a fault wrongly limited to one use would still pass a single check.
  EXPECT_EQ(parseJson(apiPost(*client, kHonk, "live-token")->body)["response"]["reason"], "x");
  EXPECT_EQ(parseJson(apiPost(*client, kHonk, "live-token")->body)["response"]["reason"], "x");
  // Two faults without a count are in force here. The GET below would still get 429 if clearing
  // had left the first one.
  ASSERT_EQ(control(*client, "/sim/faults/clear", Json::object())->status, 200);
  EXPECT_EQ(apiGet(*client, kCharge, "live-token")->status, 200);
}

TEST_F(TeslaSimControl, BadFaultsAreRefused) {
  // In order: no path, neither a status nor a delay, a status given as text, and a count of zero,
  // which would be a fault that could not fire.
  for (const Json& f :
       {Json{{"status", 500}}, Json{{"path", "/x"}}, Json{{"path", "/x"}, {"status", "500"}},
        Json{{"path", "/x"}, {"status", 500}, {"times", 0}}}) {
    SCOPED_TRACE(f.dump());
    EXPECT_EQ(control(*client, "/sim/fault", f)->status, 400);
  }
}

TEST_F(TeslaSimControl, DelayedAnswerDoesNotHoldUpOthers) {
  // One request is held for three seconds, which leaves ample time for the second to be answered
  // first.
  addFault({{"path", kHonk}, {"delay_ms", 3000}, {"times", 1}});
  std::atomic<bool> slowDone{false};
  // The slow request runs in its own thread with its own client, so the main client stays free for
  // polling and for the second request.
  auto slow = std::async(std::launch::async, [&] {
    auto c = clientFor(sim);
    auto r = apiPost(*c, kHonk, "live-token");
    slowDone = true;
    // Gives -1 when no response came, so a broken connection fails the comparison with 200 and is
    // not dereferenced.
    return r ? r->status : -1;
  });
  // Wait until the slow request is in, then show another one is answered meanwhile.
  for (int i = 0; i < 1000 && requests().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(apiGet(*client, "/api/1/vehicles", "live-token")->status, 200);
  // Shows that the two really overlapped; without it the test would also pass if the slow request
  // had finished first.
  EXPECT_FALSE(slowDone.load());
  EXPECT_EQ(slow.get(), 200);  // a delay without a status ends in the normal answer
}

TEST_F(TeslaSimControl, RecordsEveryRequestButControlOnes) {
  // The encoded "&" in the query tells the raw text from the decoded value: `query` keeps "a%26b"
  // while `params` holds "a&b".
  apiPost(*client, kHonk + "?password=a%26b", "live-token", R"({"x":1})");
  client->Get("/no/such/path");
  Json list = requests();
  ASSERT_EQ(list.size(), 2u) << list.dump();
  // Refers into `list`, a local copy that the reset below does not touch, so it can still be
  // compared with the log at the end.
  const Json& r = list[0];
  EXPECT_EQ(r["seq"], 1);
  EXPECT_EQ(r["method"], "POST");
  EXPECT_EQ(r["path"], kHonk);
  EXPECT_EQ(r["query"], "password=a%26b");
  EXPECT_EQ(r["params"]["password"], "a&b");
  EXPECT_EQ(r["headers"]["Authorization"], "Bearer live-token");
  EXPECT_EQ(r["headers"]["Content-Type"], "application/json");
  EXPECT_EQ(r["body"], R"({"x":1})");
  EXPECT_EQ(r["status"], 200);
  EXPECT_TRUE(r["time"].get<std::string>().ends_with("Z"));
  EXPECT_EQ(list[1]["status"], 404);

  // "since" excludes the given number: of requests 1 and 2 just the second is returned.
  EXPECT_EQ(parseJson(client->Get("/sim/requests?since=1")->body).size(), 1u);
  ASSERT_EQ(control(*client, "/sim/reset-requests", Json::object())->status, 200);
  EXPECT_TRUE(requests().empty());
  apiGet(*client, "/api/1/vehicles", "live-token");
  // The reset empties the list but does not restart the numbering. Requests 1 and 2 came before
  // it, so this one is 3.
  EXPECT_EQ(requests()[0]["seq"], 3);

  // The log holds one JSON line per answered request, reset or not.
  std::ifstream log(logDir.path + "/requests.jsonl");
  std::vector<Json> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(parseJson(line));
  ASSERT_EQ(lines.size(), 3u);
  // The log line and the record served over HTTP are the same JSON, field for field.
  EXPECT_EQ(lines[0], r);
  EXPECT_EQ(lines[1]["path"], "/no/such/path");
  EXPECT_EQ(lines[2]["path"], "/api/1/vehicles");
}

TEST_F(TeslaSimControl, VehiclePatchChangesStateAndGroups) {
  auto r = control(
      *client, "/sim/vehicle",
      {{"id", kBigId},
       {"patch",
        {{"charge_state", {{"charging_state", "Disconnected"}, {"battery_level", nullptr}}}}}});
  ASSERT_EQ(r->status, 200) << r->body;
  Json cs = parseJson(apiGet(*client, kCharge, "live-token")->body)["response"];
  EXPECT_EQ(cs["charging_state"], "Disconnected");
  EXPECT_FALSE(cs.contains("battery_level"));  // merge patch: null removes
  EXPECT_EQ(cs["battery_range"], 224.47);      // the rest stays

  // The patch reaches the car's own state as well as its data groups: the charge request that
  // worked a moment ago now gets 408.
  ASSERT_EQ(
      control(*client, "/sim/vehicle", {{"id", kBigId}, {"patch", {{"state", "asleep"}}}})->status,
      200);
  EXPECT_EQ(apiGet(*client, kCharge, "live-token")->status, 408);

  struct Bad {
    const char* name;
    Json body;
    int status;
  };
  // An id that names no car gives 404 when no account is supplied; input of the wrong type or
  // value, or a patch that would change the id, gives 400.
  const Bad bad[] = {
      {"unknown id", {{"id", 77}, {"patch", Json::object()}}, 404},
      {"id as text", {{"id", "1"}, {"patch", Json::object()}}, 400},
      {"bad state", {{"id", kBigId}, {"patch", {{"state", "sleeping"}}}}, 400},
      {"group not an object", {{"id", kBigId}, {"patch", {{"charge_state", 5}}}}, 400},
      {"id changed", {{"id", kBigId}, {"patch", {{"id", 5}}}}, 400},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(control(*client, "/sim/vehicle", b.body)->status, b.status);
  }

  // Adding and removing cars.
  ASSERT_EQ(control(*client, "/sim/vehicle",
                    {{"id", 9007199254740993ULL},
                     {"account", "alice@example.com"},
                     {"patch", {{"vin", "NEWVIN"}, {"display_name", "New"}}}})
                ->status,
            200);
  Json list = parseJson(apiGet(*client, "/api/1/vehicles", "live-token")->body);
  EXPECT_EQ(list["count"], 4);
  // The id is 2^53 + 1, the first whole number a double cannot hold. Had it passed through one on
  // the way, it would come back ending in 992.
  EXPECT_EQ(list["response"][3]["id"].get<std::uint64_t>(), 9007199254740993ULL);
  EXPECT_EQ(list["response"][3]["id_s"], "9007199254740993");
  // The new car had raised the count from three to four, so removing another brings it back to
  // three.
  ASSERT_EQ(control(*client, "/sim/vehicle", {{"id", kSecondId}, {"remove", true}})->status, 200);
  EXPECT_EQ(parseJson(apiGet(*client, "/api/1/vehicles", "live-token")->body)["count"], 3);
}

TEST_F(TeslaSimControl, AddedTokensHonourTheirExpiry) {
  struct Case {
    const char* token;
    Json expiresIn;
    int status;
  };
  // A lifetime of -1 is accepted but has already run out, which gives an expired token without
  // waiting.
  for (const Case& c :
       {Case{"fresh", 3600, 200}, Case{"stale", -1, 401}, Case{"forever", nullptr, 200}}) {
    SCOPED_TRACE(c.token);
    Json body = {
        {"account", "alice@example.com"}, {"access_token", c.token}, {"refresh_token", "r"}};
    // Null stands for a missing field: "expires_in" is left out of the request, and the token then
    // works without an expiry being asked for.
    if (!c.expiresIn.is_null()) body["expires_in"] = c.expiresIn;
    ASSERT_EQ(control(*client, "/sim/token", body)->status, 200);
    EXPECT_EQ(apiGet(*client, "/api/1/vehicles", c.token)->status, c.status);
  }
  EXPECT_EQ(control(*client, "/sim/token", {{"account", "nobody@example.com"}})->status, 400);
  // With no access token in the request the simulator makes one and returns it. Seeing one car,
  // not the other account's list, shows that the token belongs to the account named.
  auto generated = control(*client, "/sim/token", {{"account", "bob@example.com"}});
  std::string token = parseJson(generated->body)["access_token"].get<std::string>();
  EXPECT_EQ(parseJson(apiGet(*client, "/api/1/vehicles", token)->body)["count"], 1);

  Json state = parseJson(client->Get("/sim/state")->body);
  bool sawStale = false;
  for (const auto& t : state["tokens"]) {
    // An expired token stays in the state, marked as such, rather than being removed. The flag
    // starts false, so a token missing from the list fails the check too.
    if (t["access_token"] == "stale") sawStale = t["expired"] == true;
  }
  EXPECT_TRUE(sawStale);
}

// Each case has one thing wrong. The last two use a scenario that is valid by itself, so the
// refusal there comes from the options.
TEST(TeslaSimCommandLine, RefusesBadScenariosAndOptions) {
  struct Case {
    const char* name;
    std::string scenario;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"not JSON", "{", {}},
      {"no accounts", "{}", {}},
      {"negative id",
       R"({"accounts":[{"email":"a","password":"p","vehicles":[{"id":-1,"vin":"v","display_name":"d"}]}]})",
       {}},
      {"id as text",
       R"({"accounts":[{"email":"a","password":"p","vehicles":[{"id":"1","vin":"v","display_name":"d"}]}]})",
       {}},
      {"duplicate id",
       R"({"accounts":[{"email":"a","password":"p","vehicles":[{"id":1,"vin":"v","display_name":"d"},{"id":1,"vin":"w","display_name":"e"}]}]})",
       {}},
      {"token of unknown account",
       R"({"accounts":[],"tokens":[{"account":"x","access_token":"t"}]})",
       {}},
      {"password not a string", R"({"accounts":[{"email":"a","password":5}]})", {}},
      {"unknown era", R"({"era":"2025","accounts":[]})", {}},
      {"energy site with a vehicle_id",
       R"({"accounts":[{"email":"a","password":"p","energy_sites":[{"id":"x","vehicle_id":1}]}]})",
       {}},
      {"signed_commands_only not a boolean",
       R"({"accounts":[{"email":"a","password":"p","vehicles":[{"id":1,"vin":"v","display_name":"d","signed_commands_only":1}]}]})",
       {}},
      {"unsigned_cmds_hardlocked not a boolean",
       R"({"accounts":[{"email":"a","password":"p","vehicles":[{"id":1,"vin":"v","display_name":"d","unsigned_cmds_hardlocked":"yes"}]}]})",
       {}},
      {"exceeded_limit not a boolean",
       R"({"accounts":[{"email":"a","password":"p","exceeded_limit":1}]})",
       {}},
      {"a Fleet region that is none of Tesla's",
       R"({"fleet_proxy":{"registered_regions":["na","mars"]},"accounts":[]})",
       {}},
      {"Fleet regions not a list",
       R"({"fleet_proxy":{"registered_regions":"na"},"accounts":[]})",
       {}},
      {"refused not a boolean",
       R"({"accounts":[{"email":"a","password":"p"}],"tokens":[{"account":"a","access_token":"t","refused":"yes"}]})",
       {}},
      {"public host", R"({"accounts":[]})", {"--host", "0.0.0.0"}},
      {"unknown option", R"({"accounts":[]})", {"--verbose", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness::TempDir dir;
    harness::writeFile(dir.path + "/s.json", c.scenario);
    // Port 0 lets the system choose a free port. The case's own options are added after these, so
    // the common part is the same for the whole table.
    std::vector<std::string> argv = {TESLA_SIM_PATH, "--scenario", dir.path + "/s.json", "--port",
                                     "0"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // If a bad case were accepted, the program would start serving and not exit; the time limit
    // keeps that from hanging the test.
    const harness::CommandResult r = harness::run(argv, "", std::chrono::seconds(30));
    // The exact status matters: 2 tells refused input from a crash or another failure, and the
    // next check asks for an explanation on stderr.
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(r.err.empty());
  }
}

TEST(TeslaSimCommandLine, DemoScenarioLoadsAndSigtermEndsCleanly) {
  harness::TeslaSim sim(DEMO_SCENARIO_PATH);
  auto client = clientFor(sim);
  // Sign in with the demo account and see both cars.
  SignInFlow flow{*client};
  ASSERT_EQ(flow.start()->status, 200);
  // Follows the whole sign-in: the login answer yields a code, and the code is traded for a token
  // together with the verifier from the same flow, so both must come from one SignInFlow.
  std::string code = flow.codeFrom(flow.login("demo@example.com", "demo-pass-123"));
  auto token =
      parseJson(flow.exchange(code, flow.verifier)->body)["access_token"].get<std::string>();
  Json list = parseJson(apiGet(*client, "/api/1/vehicles", token)->body);
  ASSERT_EQ(list["count"], 2);
  EXPECT_EQ(list["response"][0]["display_name"], "Rocket");
  EXPECT_EQ(list["response"][1]["display_name"], "Comet");
  EXPECT_NE(list["response"][0]["vin"], list["response"][1]["vin"]);
  // A second flow is used because the first has already spent its sign-in. For this account the
  // right password is not enough, and the answer asks for a passcode.
  SignInFlow mfa{*client};
  ASSERT_EQ(mfa.start()->status, 200);
  EXPECT_NE(mfa.login("mfa@example.com", "mfa-pass-123")->body.find("passcode"), std::string::npos);

  // Status 0 means the program ended in an orderly way when told to stop; a process killed by the
  // signal would not report 0.
  EXPECT_EQ(sim.stop().shellStatus(), 0);
}

}  // namespace
}  // namespace simtest
