// Faults of Tesla's side: the transport and the status codes. Replies of the wrong shape are
// handler cases, run in-process in tests/bot (tesla_replies_test.cc).
#include "matrix.h"
#include "rig.h"

namespace {

using namespace faults;

const std::string kVehicles = "/api/1/vehicles";
const std::string kRocket = "/api/1/vehicles/" + kRocketId;
const std::string kCharge = kRocket + "/data_request/charge_state";
const std::string kHonk = kRocket + "/command/honk_horn";

// Leaves content_type out of the rule when none is given, so the simulator's own default applies.
// No "times" is set either; a row that needs the fault to end adds it or calls teslaClear.
Json fault(const std::string& method, const std::string& path, int status, const Json& body,
           const std::string& contentType = "") {
  Json f = {{"method", method}, {"path", path}, {"status", status}, {"body", body}};
  if (!contentType.empty()) f["content_type"] = contentType;
  return f;
}

TEST(FaultMatrix, TeslaTransport) {
  // The rows that capture by reference share this rig and run in order. Each begins with
  // teslaClear, so neither fault rules nor recorded requests of an earlier row reach its checks.
  // Rows that need another environment at start build a rig of their own.
  Rig rig;
  rig.start();
  rig.link(kTeam);
  // A sleeping car gets the same sentence as any other failed honk; only the 408 in the log tells
  // the two apart.
  const std::string asleepFailure = kHonkFailure;
  runRows(
      "tesla transport and status",
      {
          {"owner API: connection refused", "the listing failure sentence; the log says why",
           [] {
             Rig closed;
             const std::string url = "http://127.0.0.1:" + std::to_string(closedLoopbackPort());
             closed.start({{"CORVANE_TESLA_API_URL", url}, {"CORVANE_TESLA_AUTH_URL", url}});
             closed.link(kTeam);
             // A honk first looks the car up in the vehicle listing, so with nobody listening on
             // the port it is the listing that fails and the honk is never tried.
             closed.expectReplies(closed.ask("!honk", 1), {kListFailure}, "connect");
             closed.expectAlive();
           }},
          {"sign-in service: connection refused", "the reminder, then the logging-in failure",
           [] {
             Rig closed;
             const std::string url = "http://127.0.0.1:" + std::to_string(closedLoopbackPort());
             closed.start({{"CORVANE_TESLA_API_URL", url}, {"CORVANE_TESLA_AUTH_URL", url}});
             // Two replies are awaited because the reminder is sent whether or not the sign-in
             // then works.
             closed.expectReplies(closed.ask("!auth owner@example.com " + kPassword, 2),
                                  {kReminder, kLoginFailure});
             // An empty value means no entry: a failed sign-in must not leave a token behind.
             EXPECT_EQ(closed.keybase.kvGet(kTeam, "authtok"), "");
             closed.expectAlive();
           }},
          {"owner API: a request hangs 3 s",
           "only that command waits; another is answered meanwhile, then it is answered",
           [&] {
             rig.teslaClear();
             // The rule matches only the honk's POST, so the listing and the flash pass undelayed.
             rig.teslaFault(
                 {{"method", "POST"}, {"path", kHonk}, {"delay_ms", 3000}, {"times", 1}});
             const auto started = std::chrono::steady_clock::now();
             const auto slow = rig.say("!honk");
             const auto quick = rig.say("!flash");
             EXPECT_EQ(rig.replies(quick.conv, 1, 0ms),
                       std::vector<std::string>{"I've flashed your lights!"});
             // 2500 ms lies below the 3000 ms delay: were commands handled one after another, the
             // flash could not be answered before the honk and this would fail.
             EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
             // Has to be checked before waiting for the honk's reply, while that request still
             // hangs.
             EXPECT_TRUE(rig.keybase.sentBodies(slow.conv).empty());
             EXPECT_EQ(rig.replies(slow.conv, 1),
                       std::vector<std::string>{"I've honked your horn!"});
             // Shows that the delay really took effect, with 100 ms of slack; otherwise the row
             // would prove nothing about waiting.
             EXPECT_GE(std::chrono::steady_clock::now() - started, 2900ms);
           }},
          {"owner API: a kept connection drops after the honk was written",
           "the honk failure sentence; the honk reached the car once, not again",
           [&] {
             rig.teslaClear();
             // The listing leaves a connection open; the next command's requests take it.
             EXPECT_EQ(rig.ask("!list", 1).size(), 1u);
             // Starts the count afresh after the listing, so that only what the next command sends
             // is counted below.
             rig.tesla->post("/sim/reset-requests", Json::object());
             rig.teslaFault({{"method", "POST"}, {"path", kHonk}, {"drop", true}, {"times", 1}});
             // After a drop the bot cannot know whether the car acted on the request, and sending
             // it again could honk twice.
             rig.expectReplies(rig.ask("!honk", 1), {kHonkFailure}, "not sent again");
             EXPECT_EQ(rig.carRequests("/command/honk_horn").size(), 1u);
             // The drop rule was good for one request, so this honk goes through and shows that
             // the lost connection does not spoil later commands.
             EXPECT_EQ(rig.ask("!honk", 1), std::vector<std::string>{"I've honked your horn!"});
           }},
          {"owner API over HTTPS", "answered with the CA file; refused without it",
           [] {
             harness::TempDir ca("tesla-ca-");
             for (const bool trusted : {true, false}) {
               SCOPED_TRACE(trusted ? "with CORVANE_TESLA_CA_FILE" : "without");
               Rig https(false);
               // The simulator must be in place before start, because the bot's environment takes
               // the CA path from it.
               https.tesla = std::make_unique<harness::TeslaSim>(
                   std::string(CORVANE_SOURCE_DIR) + "/tests/faults/scenario.json",
                   std::vector<std::string>{"--tls-ca-out", ca.path + "/ca.pem"});
               std::map<std::string, std::string> env;
               if (trusted) env["CORVANE_TESLA_CA_FILE"] = https.tesla->caFile();
               https.start(env);
               https.link(kTeam);
               if (trusted) {
                 EXPECT_EQ(https.ask("!honk", 1),
                           std::vector<std::string>{"I've honked your horn!"});
               } else {
                 https.expectReplies(https.ask("!honk", 1), {kListFailure}, "certificate");
                 // The refused certificate ends the connection before any HTTP request is sent, so
                 // the simulator has none on record.
                 EXPECT_TRUE(https.carRequests("/api/1/").empty());
               }
             }
           }},
          {"owner API: 401 for a revoked token", "the listing failure sentence, logged with 401",
           [&] {
             rig.teslaClear();
             // An empty refresh token leaves nothing to renew with. The separate team keeps the
             // link of kTeam intact for later rows.
             rig.link("revoked.team", "revoked-access", "");
             rig.expectReplies(rig.ask("!honk", 1, "revoked.team"), {kListFailure}, "401");
           }},
          {"401 and the refresh refused (expired token)",
           "the listing failure sentence; no owner-API call without a token",
           [&] {
             rig.teslaClear();
             // The expiry lies in the past, so the refresh comes before any owner-API call; once
             // it is refused, the listing is not even requested.
             rig.link("expired.team", "stale-access", "owner-refresh", "2020-01-01T00:00:00Z");
             rig.teslaFault(
                 fault("POST", "/oauth2/v3/token", 401,
                       {{"error", "login_required"}, {"error_description", "Login required"}}));
             rig.expectReplies(rig.ask("!honk", 1, "expired.team"), {kListFailure}, "401");
             EXPECT_TRUE(rig.carRequests("/api/1/").empty()) << "called with a stale token";
           }},
          {"owner API 401 and the token endpoint down", "the listing failure sentence",
           [&] {
             rig.teslaClear();
             // Here the stored token has not expired; the listing itself rejects it. The log must
             // name that 401, not just the 503 of the token endpoint.
             rig.teslaFault(fault("GET", kVehicles, 401, {{"error", "invalid bearer token"}}));
             rig.teslaFault(
                 fault("POST", "/oauth2/v3/token", 503, "<html>down</html>", "text/html"));
             rig.expectReplies(rig.ask("!list", 1), {kListFailure}, "401");
           }},
          {"408: the car is asleep", "the command's own failure sentences, logged with 408",
           [&] {
             rig.teslaClear();
             rig.tesla->post("/sim/vehicle",
                             {{"id", 1514029006966957156ULL}, {"patch", {{"state", "asleep"}}}});
             rig.expectReplies(rig.ask("!honk", 1), {asleepFailure}, "408");
             rig.expectReplies(rig.ask("!charge", 1), {kChargeFailure}, "408");
             rig.expectReplies(rig.ask("!temp", 1), {kPreferencesFailure}, "408");
             EXPECT_TRUE(rig.carRequests("/wake_up").empty()) << "a sleeping car is not woken";
             // The patch changes the simulated car and not a fault rule, so it is undone here for
             // the rows that follow.
             rig.tesla->post("/sim/vehicle",
                             {{"id", 1514029006966957156ULL}, {"patch", {{"state", "online"}}}});
           }},
          {"429 too many requests", "the failure sentences, logged with 429",
           [&] {
             rig.teslaClear();
             Json f = fault("GET", kVehicles, 429, {{"error", "rate limited"}});
             f["headers"] = {{"Retry-After", "30"}};
             // Limited to one use because the honk below lists the vehicles first; a lasting rule
             // would give it the listing sentence instead of its own.
             f["times"] = 1;
             rig.teslaFault(f);
             rig.expectReplies(rig.ask("!list", 1), {kListFailure}, "429");
             rig.teslaFault(fault("POST", kHonk, 429, ""));
             rig.expectReplies(rig.ask("!honk", 1), {kHonkFailure}, "429");
             EXPECT_EQ(rig.carRequests("/command/honk_horn").size(), 1u) << "nothing is retried";
           }},
          {"500 with an HTML body", "the failure sentences, logged with 500",
           [&] {
             rig.teslaClear();
             const std::string html = "<html><body><h1>Internal Server Error</h1></body></html>";
             rig.teslaFault(fault("GET", kVehicles, 500, html, "text/html"));
             rig.expectReplies(rig.ask("!list", 1), {kListFailure}, "500");
             // Lifts the listing fault, as the charge command must get past the listing to reach
             // the charge state.
             rig.teslaClear();
             rig.teslaFault(fault("GET", kCharge, 500, html, "text/html"));
             rig.expectReplies(rig.ask("!charge", 1), {kChargeFailure}, "500");
             // With the charge state unreadable, no command may be sent to the car.
             EXPECT_TRUE(rig.carRequests("/command/").empty());
           }},
          {"sign-in: token endpoint 500 while linking",
           "the reminder, the logging-in failure, nothing stored",
           [&] {
             rig.teslaClear();
             rig.teslaFault(
                 fault("POST", "/oauth2/v3/token", 500, "<html>oops</html>", "text/html"));
             rig.expectReplies(rig.ask("!auth owner@example.com " + kPassword, 2, "signin.team"),
                               {kReminder, kLoginFailure});
             EXPECT_EQ(rig.keybase.kvGet("signin.team", "authtok"), "");
           }},
          {"a 17 MB vehicle list", "the listing failure sentence, memory bounded",
           [&] {
             rig.teslaClear();
             // The body is valid JSON with an empty list, so the failure can only come from its
             // size: 17 << 20 is 17,825,792 bytes of padding.
             std::string big = R"({"response":[],"padding":")" + std::string(17 << 20, 'x') + "\"}";
             rig.teslaFault(fault("GET", kVehicles, 200, big));
             rig.expectReplies(rig.ask("!list", 1), {kListFailure});
             // The limit is in KiB, so 200 * 1024 stands for 200 MiB.
             EXPECT_LT(harness::residentKiB(rig.bot->pid()), 200 * 1024);
           }},
          rig.stillRunsAfterAll(),
      });
}

}  // namespace
