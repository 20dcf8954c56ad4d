// `keybase kvstore api`: the per-entry revision rules and the option checks.
#include "sim_test.h"

namespace simtest {
namespace {

// Each call starts the simulator afresh, so a revision that one call leaves and a later one reads
// must come from the state the simulator keeps between runs. A reply that reports an error still
// goes with exit status 0, which is why call() can demand status 0 for failing requests too.
class KvstoreApi : public SimTest {
 protected:
  // One request in a run of its own, as the bot makes them; returns the single reply.
  Json call(const std::string& method, Json options) {
    const Finished done =
        kvstoreApi(Json{{"method", method}, {"params", {{"options", std::move(options)}}}}.dump());
    EXPECT_EQ(done.status, 0) << done.err;
    std::vector<Json> replies = jsonLines(done.out);
    // Anything but exactly one reply becomes a null Json. contains() is false on null, so the
    // caller's checks fail there instead of reading the wrong reply.
    return replies.size() == 1 ? replies[0] : Json();
  }
};

// An argument left out leaves its key out of the options, which is not the same as passing an
// empty value: entry("k") has no entryValue, entry("k", "") has an empty one. The option checks
// below use both.
Json entry(const std::string& key, std::optional<std::string> value = {},
           std::optional<int> revision = {}) {
  Json options{{"team", "acme"}, {"namespace", "corvane"}, {"entryKey", key}};
  if (value) options["entryValue"] = *value;
  if (revision) options["revision"] = *revision;
  return options;
}

TEST_F(KvstoreApi, RevisionRules) {
  struct Step {
    std::string method;
    Json options;
    std::int64_t errorCode;  // 0: success
    std::int64_t revision;   // the reply's revision on success
    Json value;              // for get: the entryValue expected (null for none)
  };
  // The steps share one entry and build on each other, so their order matters. The successful
  // writes take revisions 1 (put), 2 (put), 3 (delete), 4 (put) and 5 (delete). The refused steps
  // between them use up none, or the later numbers would not fit.
  const std::vector<Step> steps = {
      {"get", entry("k"), 0, 0, nullptr},                 // never written: null at revision 0
      {"del", entry("k"), 2762, 0, nullptr},              // nothing to delete
      {"put", entry("k", "v1", 2), 2760, 0, nullptr},     // must be current + 1 = 1
      {"put", entry("k", "v1"), 0, 1, nullptr},           // without a revision: current + 1
      {"put", entry("k", "again", 1), 2760, 0, nullptr},  // revision 1 means "create only"
      {"put", entry("k", "v2", 2), 0, 2, nullptr},
      {"get", entry("k"), 0, 2, "v2"},
      {"del", entry("k", {}, 5), 2760, 0, nullptr},
      {"del", entry("k"), 0, 3, nullptr},        // a delete uses up a revision
      {"get", entry("k"), 0, 3, nullptr},        // deleted: null at the delete's revision
      {"del", entry("k"), 2762, 0, nullptr},     // already deleted
      {"put", entry("k", "v4"), 0, 4, nullptr},  // numbering goes on after a delete
      {"del", entry("k", {}, 5), 0, 5, nullptr},
  };
  int number = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("step " + std::to_string(++number) + ": " + step.method + " " +
                 step.options.dump());
    const Json reply = call(step.method, step.options);
    if (step.errorCode != 0) {
      // This has to come before the lookups below: reply is const, and operator[] on a const
      // object must not be given a key that is absent.
      ASSERT_TRUE(reply.contains("error")) << reply;
      EXPECT_EQ(reply["error"]["code"], step.errorCode);
      // The code is repeated at the end of the text, so 2760 must end in " (error 2760)".
      EXPECT_TRUE(reply["error"]["message"].get<std::string>().ends_with(
          " (error " + std::to_string(step.errorCode) + ")"))
          << reply;
      // An error reply has no result to compare, so the step's revision and value go unused.
      continue;
    }
    ASSERT_TRUE(reply.contains("result")) << reply;
    const Json& result = reply["result"];
    EXPECT_EQ(result["teamName"], "acme");
    EXPECT_EQ(result["namespace"], "corvane");
    EXPECT_EQ(result["entryKey"], "k");
    EXPECT_EQ(result["revision"], step.revision);
    if (step.method == "get") {
      ASSERT_TRUE(result.contains("entryValue"));  // present even when null
      EXPECT_EQ(result["entryValue"], step.value);
    } else {
      // Replies to put and del leave the key out altogether rather than sending null.
      EXPECT_FALSE(result.contains("entryValue"));
    }
  }
}

TEST_F(KvstoreApi, OptionChecksAreRepliesAndTheTeamDefaultsToTheSelfTeam) {
  struct Case {
    std::string method;
    Json options;
    std::string error;
  };
  // These errors carry code 0 and no " (error N)" ending, unlike the numbered ones in
  // RevisionRules.
  const std::vector<Case> cases = {
      {"put", entry("k", ""), "`entryValue` field required"},
      {"put", entry("k"), "`entryValue` field required"},
      {"get", Json{{"team", "acme"}, {"entryKey", "k"}}, "`namespace` field required"},
      {"del", Json{{"team", "acme"}, {"namespace", "corvane"}}, "`entryKey` field required"},
      {"put", entry("k", "v", -1),
       "if setting optional `revision` field, it needs to be a positive integer"},
      {"get", Json{{"team", 5}, {"namespace", "n"}, {"entryKey", "k"}},
       "json: cannot unmarshal number into Go struct field getEntryOptions.team of type string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.dump());
    // The whole reply is compared, so a stray result next to the error would fail as well.
    EXPECT_EQ(call(c.method, c.options), (Json{{"error", {{"code", 0}, {"message", c.error}}}}));
  }
  // With no team given, the reply names "corvane,corvane". The entry is new there, so a put
  // without a revision gives it 1.
  EXPECT_EQ(call("put", Json{{"namespace", "n"}, {"entryKey", "k"}, {"entryValue", "v"}}),
            Json::parse(R"({"result":{"teamName":"corvane,corvane","namespace":"n",)"
                        R"("entryKey":"k","revision":1}})"));
  // A null team counts as one left out: the get finds the value just put under the default team.
  EXPECT_EQ(call("get", Json{{"team", nullptr}, {"namespace", "n"}, {"entryKey", "k"}})
                .at("result")
                .at("entryValue"),
            "v");
  // Without a namespace, list gives the namespaces; with one, as in the next call, it gives that
  // namespace's keys and their revisions.
  EXPECT_EQ(call("list", Json::object()),
            Json::parse(R"({"result":{"teamName":"corvane,corvane","namespaces":["n"]}})"));
  EXPECT_EQ(call("list", Json{{"namespace", "n"}}),
            Json::parse(R"({"result":{"teamName":"corvane,corvane","namespace":"n",)"
                        R"("entryKeys":[{"entryKey":"k","revision":1}]}})"));
  // The second raw string needs the x delimiter because its text contains a parenthesis followed
  // by a quote, which would end a plain one early.
  EXPECT_EQ(call("get", Json{{"team", "alice,bob"}, {"namespace", "n"}, {"entryKey", "k"}}),
            Json::parse(R"({"error":{"code":2623,)"
                        R"x("message":"You are not a member of this team (error 2623)"}})x"));
}

// Every reply to a request that decoded copies its `jsonrpc` and non-zero `id`, its error replies
// too: that is how a client keeping the process tells its reply from any other line.
TEST_F(KvstoreApi, EveryReplyCopiesTheRequestsId) {
  auto numbered = [](int id, const std::string& method, const Json& options) {
    return Json{{"id", id}, {"method", method}, {"params", {{"options", options}}}}.dump();
  };
  const Finished done = kvstoreApi(
      numbered(1, "put", entry("k", "v")) + numbered(2, "get", entry("k")) +
      R"({"jsonrpc":"2.0","id":3,"method":"fetch"})" + numbered(4, "put", entry("k", "")) +
      numbered(5, "del", entry("k", {}, 9)) + numbered(0, "get", entry("k")));
  ASSERT_EQ(done.status, 0) << done.err;
  std::vector<std::string> ids;
  for (const Json& reply : jsonLines(done.out)) {
    ids.push_back(reply.contains("id") ? reply.at("id").dump() : "none");
    if (reply.contains("jsonrpc")) ids.back() += " " + reply.at("jsonrpc").get<std::string>();
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3 2.0", "4", "5", "none"})) << done.out;
  // A request refused before its method runs (signed out) too.
  ASSERT_EQ(sim({"logout"}).status, 0);
  const Finished loggedOut = kvstoreApi(numbered(6, "get", entry("k")));
  EXPECT_EQ(
      jsonLines(loggedOut.out),
      (std::vector<Json>{Json::parse(R"({"id":6,"error":{"code":0,"message":"not logged in"}})")}));
}

// An unknown method and "not logged in" are JSON errors today and the next request is read; in
// the old mode they print "▶ ERROR" and end the run with status 2.
TEST_F(KvstoreApi, RequestErrorsAreRepliesOrEndTheRunInTheOldMode) {
  // Requests are joined below with nothing between them, so the simulator has to find where each
  // JSON value ends by itself.
  const std::string get = Json{{"method", "get"}, {"params", {{"options", entry("k")}}}}.dump();
  const Json missing = Json::parse(R"({"result":{"teamName":"acme","namespace":"corvane",)"
                                   R"("entryKey":"k","entryValue":null,"revision":0}})");
  auto error = [](const std::string& message) {
    return Json{{"error", {{"code", 0}, {"message", message}}}};
  };
  // The valid get comes second, so its reply shows that reading went on after the bad request.
  Finished unknown = kvstoreApi(R"({"method":"fetch"})" + get);
  EXPECT_EQ(unknown.status, 0) << unknown.err;
  EXPECT_EQ(unknown.err, "");
  EXPECT_EQ(jsonLines(unknown.out),
            (std::vector<Json>{error(R"(invalid v1 method "fetch")"), missing}));

  ASSERT_EQ(sim({"logout"}).status, 0);
  Finished loggedOut = kvstoreApi(get + get);
  EXPECT_EQ(loggedOut.status, 0) << loggedOut.err;
  EXPECT_EQ(jsonLines(loggedOut.out),
            (std::vector<Json>{error("not logged in"), error("not logged in")}));

  // Logging in again brings back the state the first half began with, so only the error mode
  // differs.
  ASSERT_EQ(sim({"login"}).status, 0);
  ASSERT_EQ(sim({"mode", "--errors", "exit"}).status, 0);
  unknown = kvstoreApi(R"({"method":"fetch"})" + get);
  EXPECT_EQ(unknown.status, 2);
  // The get that follows would have printed a reply; empty stdout shows that it was not answered.
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "\xe2\x96\xb6 ERROR invalid v1 method \"fetch\"\n");

  ASSERT_EQ(sim({"logout"}).status, 0);
  loggedOut = kvstoreApi(get + get);
  EXPECT_EQ(loggedOut.status, 2);
  EXPECT_EQ(loggedOut.out, "");
  // Two requests were sent but the line appears once, as the first error ends the run. The three
  // escaped bytes are the UTF-8 form of ▶.
  EXPECT_EQ(loggedOut.err, "\xe2\x96\xb6 ERROR not logged in\n");
}

}  // namespace
}  // namespace simtest
