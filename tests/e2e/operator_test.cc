// What an operator sets and runs, through the real binary and the simulators: the settings in
// place of the built-in values, a malformed one, `corvane check`, --help and --version.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using harness::Bot;
using harness::Json;
using harness::KeybaseSim;
using harness::TeslaSim;
using namespace std::chrono_literals;

const std::string kTeam = "quillmoor.family";
// A random (version 4) UUID in lower case: the third group starts with the version digit 4, the
// fourth with one of the variant digits 8, 9, a or b.
const std::string kTracker = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

// Built from the source directory fixed at compile time, so the test may run from any working
// directory.
std::string scenario() {
  return std::string(CORVANE_SOURCE_DIR) + "/tests/e2e/scenario.json";
}

// A loopback port nobody listens on.
int closedPort() {
  // Binding with port 0, left by the zeroed addr, lets the system choose a free port, and
  // getsockname() reads back which one. No listen() is called and the socket is closed again, so a
  // connection to that port is refused.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // socket() itself may have failed, and then there is no descriptor to close. Port 9 is the
    // fallback when no port could be obtained.
    if (fd >= 0) close(fd);
    return 9;
  }
  close(fd);
  // sin_port is in network byte order and must be converted before it goes into a URL.
  return ntohs(addr.sin_port);
}

// The text of a file once it contains `what`; what it holds at the time limit otherwise.
std::string waitForText(const std::string& path, const std::string& what) {
  // A steady clock keeps the limit at 20 seconds even if the system time is changed. Running out
  // of time is no failure here: the text goes back to the caller, whose own check fails and can
  // print it.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::string text;
  while ((text = harness::readFile(path)).find(what) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  return text;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // A final newline adds no empty element: "a\nb\n" gives two lines and an empty text gives none.
  // The line counts and whole-list comparisons below rely on that.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// One failing command makes the bot write its error to the chat reply, the log channel, the log
// file and the console, so a single !honk shows where each setting takes effect.
TEST(Operator, SettingsPlaceTheLogAndNameTheContact) {
  // The first row sets nothing and so pins the built-in values. The second changes all six
  // settings and expects the new values everywhere.
  const struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    Json logChannel;
    std::string contact, logFile;
    bool console;
  } cases[] = {
      {"built in",
       {},
       {{"name", "quillmoor.logs"}, {"members_type", "team"}, {"topic_name", "corvane"}},
       "@dovrek42",
       "corvane.log",
       true},
      {"the operator's own",
       {{"CORVANE_LOG_TEAM", "acme.ops"},
        {"CORVANE_LOG_CHANNEL", "botlog"},
        {"CORVANE_CONTACT", "@acme_admin"},
        {"CORVANE_LOG_FILE", "bot.log"},
        {"CORVANE_LOG_LEVEL", "error"},
        {"CORVANE_LOG_CONSOLE", "off"}},
       {{"name", "acme.ops"}, {"members_type", "team"}, {"topic_name", "botlog"}},
       "@acme_admin",
       "bot.log",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeybaseSim keybase;
    // An entry that is not JSON makes reading the token fail, which is the error wanted here. The
    // command gets no further, so no Tesla simulator is passed to the bot.
    keybase.kvPut(kTeam, "authtok", "not json");
    Bot bot(keybase, nullptr, c.env);
    bot.waitReady();
    const auto posted = keybase.post("!honk");
    std::vector<Json> got = keybase.waitOutbox(2);
    ASSERT_EQ(got.size(), 2u);
    // The reply and the log line, in either order.
    if (got[0]["conversation_id"] != posted.conv) std::swap(got[0], got[1]);
    std::smatch m;
    // The match results hold iterators into this string, so it must be a named variable that
    // outlives m.
    const std::string reply = got[0].value("body", "");
    // The contact goes into the pattern unescaped, which works because neither contact has a
    // character special to regular expressions. A new row with a dot in its contact would need
    // escaping.
    ASSERT_TRUE(std::regex_match(
        reply, m,
        std::regex("There was an retrieving token from KVStore\\. Contact " + c.contact +
                   " for more information with code (" + kTracker + ")")))
        << reply;
    // The same code must appear in the channel, the file and the console, which ties those lines
    // to this one reply.
    const std::string tracker = m[1];
    EXPECT_EQ(got[1]["channel"], c.logChannel);
    // The second row sets the log level to "error", and this line must still get through because
    // it is an error.
    EXPECT_EQ(got[1].value("body", "").rfind("[Corvane] @everyone Error: " + tracker + ": ", 0), 0u)
        << got[1].dump();
    // The file may be written after the channel post arrives, so it is polled instead of read
    // once.
    const std::string file = waitForText(bot.workDir() + "/" + c.logFile, tracker);
    EXPECT_NE(file.find("] Error: " + tracker + ": "), std::string::npos) << file;
    // A file name of one's own must replace the default, not add a second log beside it.
    if (c.logFile != "corvane.log") {
      EXPECT_FALSE(std::filesystem::exists(bot.workDir() + "/corvane.log"));
    }
    // The console line is written beside the other two, so by now it is there when it is on.
    if (c.console) {
      EXPECT_NE(waitForText(bot.workDir() + "/stdout.txt", tracker).find(tracker),
                std::string::npos);
    } else {
      EXPECT_EQ(bot.output().find(tracker), std::string::npos) << bot.output();
    }
  }
}

TEST(Operator, AMalformedSettingStopsTheStartBeforeKeybase) {
  const struct Case {
    std::string variable, value, message;
    bool signedOut;
  } cases[] = {
      {"CORVANE_LOG_LEVEL", "loud",
       "corvane: CORVANE_LOG_LEVEL: expected one of critical, error, warning, info, debug, or 1 "
       "to 5; got \"loud\"\n",
       false},
      // Also when keybase is signed out: the settings come first, so status 255 stays "signed
      // out" and nothing else.
      {"CORVANE_LOG_TEAM", "acme logs",
       "corvane: CORVANE_LOG_TEAM: expected a Keybase team name (letters, digits and _, a . "
       "before a sub-team), or nothing for no log channel; got \"acme logs\"\n",
       true},
      // A password in an address is refused without being printed.
      {"CORVANE_TESLA_API_URL", "https://bot:s3cr3t@127.0.0.1:9",
       "corvane: CORVANE_TESLA_API_URL: expected an https:// base address such as "
       "https://auth.tesla.cn (http:// only to a loopback host), without a user or password; got "
       "\"https://*****@127.0.0.1:9\"\n",
       false},
      {"CORVANE_TESLA_CA_FILE", "/dev/zero",
       "corvane: CORVANE_TESLA_CA_FILE: expected a readable PEM file of certificates to trust for "
       "CORVANE_TESLA_API_URL only; got \"/dev/zero\"\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    KeybaseSim keybase;
    if (c.signedOut) keybase.sim({"logout"});
    Bot bot(keybase, nullptr, {{c.variable, c.value}});
    EXPECT_EQ(bot.waitExit(), 64);
    EXPECT_EQ(bot.output(), c.message);
    EXPECT_EQ(keybase.invocations().size(), 0u) << "ran keybase before refusing the setting";
  }
}

TEST(Operator, WithoutALogChannelASignedOutKeybaseStillStopsTheStart) {
  KeybaseSim keybase;
  keybase.sim({"logout"});
  // An empty team turns the log channel off. The sign-in check must not depend on there being a
  // channel to post to.
  Bot bot(keybase, nullptr, {{"CORVANE_LOG_TEAM", ""}});
  EXPECT_EQ(bot.waitExit(), 255);
  EXPECT_EQ(bot.output(), "Not logged into keybase, but keybase option set.\n");
  EXPECT_FALSE(keybase.adverts().is_object()) << "advertised before the check";
}

TEST(Operator, CheckPassesInAWorkingSetUpAndLeavesNothingBehind) {
  KeybaseSim keybase;
  TeslaSim tesla(scenario());
  const auto r = harness::runCorvane({"check"}, keybase, &tesla,
                                     {{"CORVANE_LOG_TEAM", "acme.ops"},
                                      {"CORVANE_LOG_CHANNEL", "botlog"},
                                      {"CORVANE_CONTACT", "@acme_admin"}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> got = lines(r.out);
  const std::vector<std::string> expected = {
      "ok   keybase: " + std::string(KEYBASE_SIM_DIR) + "/keybase",
      "ok   keybase sign-in: signed in as corvanebot",
      "ok   store: team corvanebot,corvanebot, namespace corvane-check: written, read back and "
      "deleted",
      "ok   log channel acme.ops#botlog: posted a line",
      "ok   Tesla sign-in host " + tesla.url() + ": answers (HTTP 404, plain http to loopback)",
      "ok   Tesla API host " + tesla.url() + ": answers (HTTP 404, plain http to loopback)",
      "ok   setting CORVANE_TESLA_AUTH_URL=\"" + tesla.url() + "\"",
      "ok   setting CORVANE_TESLA_API_URL=\"" + tesla.url() + "\"",
      "ok   setting CORVANE_TESLA_TLS_MIN=\"1.3\" (built in)",
      "ok   setting CORVANE_TESLA_CA_FILE=\"\" (built in)",
      "ok   setting CORVANE_TESLA_REDIRECT_URI=\"https://auth.tesla.com/void/callback\" (built in)",
      "ok   setting CORVANE_TESLA_LINK_REDIRECT_URI=\"tesla://auth/callback\" (built in)",
      "ok   setting CORVANE_TESLA_WAKE=\"off\" (built in)",
      "ok   setting CORVANE_TESLA_WAKE_TIMEOUT=\"50s\" (built in)",
      "ok   setting CORVANE_LOG_TEAM=\"acme.ops\"",
      "ok   setting CORVANE_LOG_CHANNEL=\"botlog\"",
      "ok   setting CORVANE_CONTACT=\"@acme_admin\"",
      "ok   setting CORVANE_REPLIES=\"seed\" (built in)",
      "ok   setting CORVANE_LOG_FILE=\"corvane.log\" (built in)",
      "ok   setting CORVANE_LOG_LEVEL=\"debug\" (built in)",
      "ok   setting CORVANE_LOG_CONSOLE=\"on\" (built in)",
  };
  EXPECT_EQ(got, expected);
  // One post to the log channel, and the probe entry gone again.
  const std::vector<Json> out = keybase.outbox();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["channel"],
            (Json{{"name", "acme.ops"}, {"members_type", "team"}, {"topic_name", "botlog"}}));
  for (const std::string& entry : lines(keybase.sim({"kv", "list"}))) {
    EXPECT_TRUE(Json::parse(entry)["entryValue"].is_null()) << entry;
  }
  // Tesla saw a bare GET on each host, with no credentials.
  for (const Json& request : tesla.requests()) {
    EXPECT_EQ(request.value("method", ""), "GET") << request.dump();
    EXPECT_FALSE(request["headers"].contains("Authorization")) << request.dump();
  }
}

TEST(Operator, CheckFailsEachCheckOnItsOwnLine) {
  TeslaSim tesla(scenario());
  const std::string closed = "http://127.0.0.1:" + std::to_string(closedPort());
  // https to the simulator, which speaks plain http: the TLS handshake fails.
  const std::string noTls = "https://127.0.0.1:" + std::to_string(tesla.port());
  const struct Case {
    const char* name;
    std::function<void(const KeybaseSim&)> arrange;
    std::map<std::string, std::optional<std::string>> env;
    std::vector<std::string> failing;  // the failing lines' heads, up to the first ": "
  } cases[] = {
      {"no keybase program",
       nullptr,
       {{"PATH", "/nonexistent"}},
       {"keybase", "keybase sign-in", "store", "log channel quillmoor.logs"}},
      {"keybase signed out",
       [](const KeybaseSim& k) { k.sim({"logout"}); },
       {},
       {"keybase sign-in", "store", "log channel quillmoor.logs"}},
      {"the store refuses a write",
       [](const KeybaseSim& k) {
         k.fault({"--op", "kvstore.put", "--code", "2760", "--message", "disk full"});
       },
       {},
       {"store"}},
      {"the log channel refuses a post",
       [](const KeybaseSim& k) {
         k.fault({"--op", "chat.send", "--team", "quillmoor.logs", "--message", "no such channel"});
       },
       {},
       {"log channel quillmoor.logs#corvane"}},
      {"the sign-in host refuses connections",
       nullptr,
       {{"CORVANE_TESLA_AUTH_URL", closed}},
       {"Tesla sign-in host " + closed}},
      {"the API host fails the TLS handshake",
       nullptr,
       {{"CORVANE_TESLA_API_URL", noTls}},
       {"Tesla API host " + noTls}},
      {"a malformed setting",
       nullptr,
       {{"CORVANE_LOG_CONSOLE", "maybe"}},
       {"setting CORVANE_LOG_CONSOLE"}},
      {"a CA file that is not there",
       nullptr,
       {{"CORVANE_TESLA_CA_FILE", "/nonexistent/proxy.pem"}},
       {"setting CORVANE_TESLA_CA_FILE"}},
      {"a CA file that is a device",
       nullptr,
       {{"CORVANE_TESLA_CA_FILE", "/dev/zero"}},
       {"setting CORVANE_TESLA_CA_FILE"}},
      {"a password in an address",
       nullptr,
       {{"CORVANE_TESLA_LINK_REDIRECT_URI", "tesla://me:s3cr3t@auth/callback"}},
       {"setting CORVANE_TESLA_LINK_REDIRECT_URI"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeybaseSim keybase;
    if (c.arrange) c.arrange(keybase);
    const auto r = harness::runCorvane({"check"}, keybase, &tesla, c.env);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    std::vector<std::string> failing;
    std::vector<std::string> warned;
    std::size_t checked = 0;
    for (const std::string& line : lines(r.out)) {
      // The built-in log team and contact are someone else's: a warning, which fails nothing.
      if (line.rfind("WARN ", 0) == 0) {
        warned.push_back(line.substr(5, line.find(": ") - 5));
        continue;
      }
      ++checked;
      if (line.rfind("ok   ", 0) == 0) continue;
      ASSERT_EQ(line.rfind("FAIL ", 0), 0u) << line;
      failing.push_back(line.substr(5, line.find(": ") - 5));
      // What to do comes after the dash.
      EXPECT_NE(line.find(" - "), std::string::npos) << line;
    }
    EXPECT_EQ(failing, c.failing) << r.out;
    EXPECT_EQ(warned, std::vector<std::string>{"log team and contact"}) << r.out;
    EXPECT_EQ(checked, 21u) << r.out;
    EXPECT_EQ(r.out.find("s3cr3t"), std::string::npos) << r.out;
  }
}

TEST(Operator, CheckProbesFleetsTokenHostAndOnlyWarnsOfTheBuiltInLogTeam) {
  TeslaSim tesla(scenario());
  const std::string closed = "http://127.0.0.1:" + std::to_string(closedPort());
  const std::map<std::string, std::optional<std::string>> fleet = {
      {"CORVANE_TESLA_API_MODE", "fleet"},
      {"CORVANE_TESLA_CLIENT_ID", "family-app"},
      {"CORVANE_TESLA_TOKEN_URL", tesla.url() + "/oauth2/v3/token"}};
  KeybaseSim keybase;
  const auto r = harness::runCorvane({"check"}, keybase, &tesla, fleet);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> got = lines(r.out);
  const std::vector<std::string> expected = {
      "ok   Tesla API host " + tesla.url() + ": answers (HTTP 404, plain http to loopback)",
      "ok   Tesla token host " + tesla.url() + ": answers (HTTP 404, plain http to loopback)",
      "WARN log team and contact: quillmoor.logs and @dovrek42 are the built-in ones, which "
      "belong to someone else - set CORVANE_LOG_TEAM and CORVANE_CONTACT to your own in "
      "/etc/corvane/corvane.env",
  };
  const auto at = std::find(got.begin(), got.end(), expected[0]);
  ASSERT_NE(at, got.end()) << r.out;
  EXPECT_EQ(std::vector<std::string>(at, std::min(at + 3, got.end())), expected) << r.out;

  auto unreachable = fleet;
  unreachable["CORVANE_TESLA_TOKEN_URL"] = closed + "/oauth2/v3/token";
  const auto down = harness::runCorvane({"check"}, keybase, &tesla, unreachable);
  EXPECT_EQ(down.status, 1) << down.out;
  EXPECT_NE(down.out.find("\nFAIL Tesla token host " + closed + ": "), std::string::npos)
      << down.out;
  EXPECT_NE(down.out.find("or CORVANE_TESLA_TOKEN_URL\n"), std::string::npos) << down.out;
}

// These answers must also work where keybase is not set up, so the test ends by counting keybase
// runs over all three calls.
TEST(Operator, HelpAndVersionAnswerWithoutKeybase) {
  KeybaseSim keybase;
  const auto help = harness::runCorvane({"--help"}, keybase);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: corvane [OPTION] [COMMAND]\n", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("\n  check\n"), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");
  const auto version = harness::runCorvane({"--version"}, keybase);
  EXPECT_EQ(version.status, 0);
  // The version macro is a string literal, joined to its neighbours at compile time, so the output
  // must match the version the tests were built with.
  EXPECT_EQ(version.out, "corvane " CORVANE_PROJECT_VERSION "\n");
  // A misspelled option is refused with a message on stderr. If it were ignored, the bot would
  // start instead.
  const auto wrong = harness::runCorvane({"--versoin"}, keybase);
  EXPECT_EQ(wrong.status, 64);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err, "corvane: unknown option --versoin (corvane --help lists what there is)\n");
  EXPECT_EQ(keybase.invocations().size(), 0u);
}

}  // namespace
