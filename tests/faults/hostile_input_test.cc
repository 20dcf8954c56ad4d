// Hostile input and misbehaving peers, second round: what an attacker (any member can write the
// team's store and send delayed commands) or a broken peer could do to the running bot.
#include <regex>

#include "matrix.h"
#include "rig.h"

namespace {

using namespace faults;

const std::string kVehicles = "/api/1/vehicles";
const std::string kHonk = "/api/1/vehicles/" + kRocketId + "/command/honk_horn";
// Expected word for word, odd grammar included, so it has to change together with the bot's own
// text.
const std::string kTokenFailure =
    "There was an retrieving token from KVStore. Contact @dovrek42 for more information";

// Only the four basic keys are set; a caller adds optional ones, such as headers or times, to the
// returned object before arming it. The body may be plain text or a JSON object.
Json fault(const std::string& method, const std::string& path, int status, const Json& body) {
  return {{"method", method}, {"path", path}, {"status", status}, {"body", body}};
}

// The log's lines that start as a line of the logger does.
std::size_t linesStartingWith(const std::string& log, const std::string& head) {
  std::size_t n = 0;
  std::size_t at = 0;
  // Here `at` is the start of a line, so matching text further inside a line is not counted. With
  // "ab\ncd" it takes the values 0 and 3, then 6, which is past the size of 5 and ends the loop.
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    if (log.compare(at, head.size(), head) == 0) ++n;
    at = end + 1;
  }
  return n;
}

// The rows share one running bot and one simulated car, so those that deal with the car begin with
// teslaClear to keep an earlier row's faults and requests out of their checks.
TEST(FaultMatrix, HostileInputSecondRound) {
  Rig rig;
  rig.start();
  rig.link(kTeam);
  runRows(
      "hostile input, second round",
      {
          {"a delayed authenticate and enablestart", "the confirmation shows ***** for the words",
           [&] {
             // Group 1 captures the command as the bot repeats it. The day may be padded with a
             // space, as in "Jan  5 10:00:00".
             const std::regex due(
                 "^I will run (.*) at [A-Z][a-z]{2} [ 123][0-9] "
                 "\\d\\d:\\d\\d:\\d\\d$");
             // The second case nests one delay in another: the outer "in 1h" is used up and the
             // inner "in 2h" stays readable. Every word after the command name is masked, "accept"
             // as well as the password.
             const struct {
               std::string text, shown;
             } cases[] = {
                 {"!in 1h auth you@example.com PASSWORD", "auth ***** *****"},
                 {"!in 1h in 2h enablestart accept PASSWORD", "in 2h enablestart ***** *****"},
             };
             for (const auto& c : cases) {
               const auto got = rig.ask(c.text, 1);
               ASSERT_EQ(got.size(), 1u);
               std::smatch m;
               ASSERT_TRUE(std::regex_match(got[0], m, due)) << got[0];
               EXPECT_EQ(m[1], c.shown);
             }
             EXPECT_EQ(rig.bot->logFile().find("PASSWORD"), std::string::npos);
           }},
          // The simulator's store is written through an argument, whose size Linux caps at 128 KiB.
          {"a 100 kB stored authtok of nested [ and ten !honk",
           "the token failure sentence each time, memory bounded",
           [&] {
             rig.teslaClear();
             // The brackets are never closed, so this is not valid JSON either. The expected log
             // text speaks of the size, which shows that the length is checked before the syntax
             // can matter.
             rig.keybase.kvPut("nested.team", "authtok", std::string(100'000, '['));
             std::vector<harness::KeybaseSim::Posted> posted;
             // All ten are posted before the first reply is awaited, so the bot can have several
             // of these values in hand at once.
             for (int i = 0; i < 10; ++i) posted.push_back(rig.say("!honk", "nested.team"));
             for (const auto& p : posted) {
               rig.expectReplies(rig.replies(p.conv, 1), {kTokenFailure},
                                 "the stored authtok is 100000 bytes, over the limit of 16384");
             }
             // The limit is 200 * 1024 = 204800 KiB, or 200 MiB, for the whole process.
             EXPECT_LT(harness::residentKiB(rig.bot->pid()), 200 * 1024);
             EXPECT_TRUE(rig.carRequests("/").empty());
           }},
          {"a 2 MiB vehicle list", "the listing failure sentence, the log says it is over 1 MiB",
           [&] {
             rig.teslaClear();
             // A well-formed empty list with 2 << 20 = 2097152 bytes of padding, so its size is
             // the only reason for it to fail.
             const std::string big =
                 R"({"response":[],"padding":")" + std::string(2 << 20, 'x') + "\"}";
             rig.teslaFault(fault("GET", kVehicles, 200, big));
             rig.expectReplies(rig.ask("!list", 1), {kListFailure},
                               "the reply is over 1048576 bytes");
           }},
          {"the login page redirects to another host",
           "the reminder and the logging-in failure; the log names the host; nothing posted there",
           [&] {
             rig.teslaClear();
             Json f = fault("GET", "/oauth2/v3/authorize", 302, "");
             f["headers"] = {{"Location", "https://evil.example/oauth2/v3/authorize?x=1"}};
             f["times"] = 1;
             rig.teslaFault(f);
             rig.expectReplies(rig.ask("!auth owner@example.com " + kPassword, 2, "moved.team"),
                               {kReminder, kLoginFailure});
             EXPECT_NE(rig.bot->logFile().find("the login page redirects to a host outside "
                                               "Tesla's sign-in: evil.example"),
                       std::string::npos)
                 << rig.bot->logFile();
             EXPECT_EQ(rig.keybase.kvGet("moved.team", "authtok"), "");
             // A GET only fetches the page; a POST here would mean the login form was sent on
             // after the redirect.
             for (const Json& r : rig.carRequests("/oauth2/v3/authorize")) {
               EXPECT_EQ(r["method"], "GET") << "the credentials were posted";
             }
           }},
          {"a line break in Tesla's reason", "one log line, the break escaped",
           [&] {
             rig.teslaClear();
             rig.teslaFault(fault(
                 "POST", kHonk, 200,
                 {{"response",
                   {{"result", false}, {"reason", "busy\n[01Jan21 00:00:00] Critical: forged"}}}}));
             const auto got = rig.ask("!honk", 1);
             rig.expectReplies(got, {kHonkFailure}, "busy\\n[01Jan21 00:00:00] Critical: forged");
             // The forged text does appear in the log, inside the escaped reason, so the check is
             // that no line begins with it.
             EXPECT_EQ(linesStartingWith(rig.bot->logFile(), "[01Jan21 00:00:00] Critical"), 0u);
           }},
          {"a token issued by another region, expired", "renewed at that region's token endpoint",
           [&] {
             rig.teslaClear();
             // The expiry is long past, so the honk needs a renewal first. The issuer carries the
             // /cn prefix, and the renewal is expected at that address followed by /token.
             const Json token = {{"access_token", "stale-access"},
                                 {"refresh_token", "owner-refresh"},
                                 {"expiry", "2020-01-01T00:00:00Z"},
                                 {"issuer", rig.tesla->url() + "/cn/oauth2/v3"}};
             rig.keybase.kvPut("east.team", "authtok", token.dump());
             EXPECT_EQ(rig.ask("!honk", 1, "east.team"),
                       std::vector<std::string>{"I've honked your horn!"});
             EXPECT_EQ(rig.carRequests("/cn/oauth2/v3/token").size(), 1u);
             // The regional path contains this shorter one too, so its single request is counted
             // here again. A second renewal at the default endpoint would make it 2.
             EXPECT_EQ(rig.carRequests("/oauth2/v3/token").size(), 1u) << "renewed elsewhere too";
           }},
          rig.stillRunsAfterAll(),
      });
}

}  // namespace
