// Linking, token renewal and remote start, each also failing, through the real bot; then every
// place a password or a token could leak is searched for them.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "harness.h"
#include "os/child_process.h"
#include "tesla/vcp/crypto.h"
#include "tesla/vcp/keys.h"

namespace {

using namespace std::chrono_literals;
using harness::Json;

const std::string kPassword = "Acct-Pw_8d1f&Z#%+q";        // the account's, also remote start's
const std::string kWrongPassword = "Wrong-Pw_3c8a#x&y";    // a failed sign-in
const std::string kWrongStart = "Start-Pw_wrong_4e9b%26";  // a failed remote start
const std::string kUnknownRefresh = "kv-refresh-unknown-6f2a9b7c";
const std::string kUnknownAccess = "kv-access-expired-1e5d8c4b";
const std::string kRocketId = "1514029006966957156";

// The forms a secret may take in a text: as it is, percent-encoded as in a URL or a form, and
// escaped as in JSON.
std::vector<std::string> formsOf(const std::string& secret) {
  std::string encoded;
  for (unsigned char c : secret) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      encoded += buf;
    }
  }
  std::vector<std::string> forms = {secret};
  if (encoded != secret) {
    forms.push_back(encoded);
    std::string lower = encoded;
    for (std::size_t i = 0; i + 2 < lower.size(); ++i) {
      if (lower[i] == '%') {
        lower[i + 1] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i + 1])));
        lower[i + 2] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i + 2])));
      }
    }
    if (lower != encoded) forms.push_back(lower);
  }
  // JSON as Go writes it (the Keybase service, and its simulator) escapes <, > and &.
  std::string goJson;
  for (char c : secret) {
    goJson += c == '&'   ? "\\u0026"
              : c == '<' ? "\\u003c"
              : c == '>' ? "\\u003e"
                         : std::string(1, c);
  }
  if (goJson != secret) forms.push_back(goJson);
  // A JWT-like token: its signature alone gives it away too.
  if (const auto dot = secret.rfind('.'); dot != std::string::npos && secret.size() - dot > 40) {
    forms.push_back(secret.substr(dot + 1));
  }
  return forms;
}

// The bot's process and its children's argument vectors and environments, sampled while it runs.
class ProcessWatch {
 public:
  explicit ProcessWatch(int root) : root_(root), thread_([this] { loop(); }) {}
  ~ProcessWatch() { stop(); }
  void stop() {
    if (stop_.exchange(true)) return;
    thread_.join();
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return {texts_.begin(), texts_.end()};
  }
  std::size_t processes() {
    std::lock_guard lock(mutex_);
    return pids_.size();
  }

 private:
  static std::string readProc(int pid, const char* what) {
    std::string text = harness::readFile("/proc/" + std::to_string(pid) + "/" + what);
    for (char& c : text) {
      if (c == '\0') c = ' ';
    }
    return text;
  }
  void visit(int pid, int depth) {
    const std::string cmdline = readProc(pid, "cmdline");
    const std::string environ = readProc(pid, "environ");
    {
      std::lock_guard lock(mutex_);
      pids_.insert(pid);
      if (!cmdline.empty()) texts_.insert("argv: " + cmdline);
      if (!environ.empty()) texts_.insert("environment: " + environ);
    }
    if (depth > 4) return;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return;
    std::vector<int> children;
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      std::istringstream in(harness::readFile(tasks + "/" + e->d_name + "/children"));
      for (int child; in >> child;) children.push_back(child);
    }
    closedir(dir);
    for (int child : children) visit(child, depth + 1);
  }
  void loop() {
    while (!stop_) {
      visit(root_, 0);
      std::this_thread::sleep_for(2ms);
    }
  }

  int root_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::set<std::string> texts_;
  std::set<int> pids_;
  std::thread thread_;
};

// Where to look, each place a list of texts.
using Places = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The places every run of the bot has: every keybase run's argument vector, the bot's and its
// children's argument vectors and environments, its log file, its output, what it sent to the
// chat and to the log channel, and every file in its working folder.
void addBotPlaces(Places& places, const harness::KeybaseSim& keybase, const harness::Bot& bot,
                  ProcessWatch& watch, std::set<std::string>* runKinds = nullptr) {
  std::vector<std::string> argvs;
  for (const Json& argv : keybase.invocations()) {
    argvs.push_back(argv.dump());
    if (runKinds && argv.size() >= 3)
      runKinds->insert(argv[1].get<std::string>() + " " + argv[2].get<std::string>());
  }
  places.push_back({"argument vectors of every keybase run", argvs});
  places.push_back(
      {"argument vectors and environments of the bot and its children, sampled", watch.seen()});
  places.push_back({"corvane.log", {bot.logFile()}});
  places.push_back({"standard output and error", {bot.output()}});
  std::vector<std::string> chat, logChannel;
  for (const Json& e : keybase.outbox()) {
    const std::string channel = e.value("channel", Json::object()).value("name", "");
    (channel == "quillmoor.logs" ? logChannel : chat).push_back(e.dump());
  }
  EXPECT_FALSE(logChannel.empty());
  places.push_back({"chat messages, reactions and deletions of the bot", chat});
  places.push_back({"log-channel lines", logChannel});
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(bot.workDir())) {
    if (e.is_regular_file()) files.push_back(harness::readFile(e.path().string()));
  }
  places.push_back({"every file in the bot's working folder", files});
}

// The log line behind each failure reply, found by its tracker.
std::vector<std::string> errorTexts(const std::vector<std::string>& replies,
                                    const std::string& log) {
  std::vector<std::string> errors;
  const std::regex tracker(".* with code ([0-9a-f-]{36})");
  for (const std::string& r : replies) {
    std::smatch m;
    if (!std::regex_match(r, m, tracker)) continue;
    const std::size_t at = log.find(std::string(m[1]) + ": ");
    EXPECT_NE(at, std::string::npos) << "tracker not logged: " << r;
    if (at != std::string::npos) errors.push_back(log.substr(at, log.find('\n', at) - at));
  }
  for (const std::string& e : errors) std::printf("error text: %s\n", e.c_str());
  return errors;
}

// The key-value entries, as `keybase sim kv list` lines, but those under the keys named.
std::vector<std::string> storeEntriesBut(const harness::KeybaseSim& keybase,
                                         const std::set<std::string>& meant) {
  std::vector<std::string> entries;
  std::istringstream in(keybase.sim({"kv", "list"}));
  for (std::string line; std::getline(in, line);) {
    const Json e = Json::parse(line, nullptr, false);
    if (e.is_object() && meant.contains(e.value("entryKey", ""))) continue;
    entries.push_back(line);
  }
  return entries;
}

// Fails the test for every form of a secret found in a place, and prints a line per place.
void expectNoSecretIn(const Places& places, const std::set<std::string>& secrets,
                      const std::function<std::vector<std::string>(const std::string&)>& forms,
                      std::size_t processes) {
  std::size_t clean = 0;
  for (const auto& [place, texts] : places) {
    std::vector<std::string> found;
    for (const std::string& secret : secrets) {
      for (const std::string& form : forms(secret)) {
        for (const std::string& text : texts) {
          if (text.find(form) == std::string::npos) continue;
          const std::size_t at = text.find(form);
          found.push_back("\"" + form + "\" in …" +
                          text.substr(at < 80 ? 0 : at - 80, form.size() + 160) + "…");
          break;
        }
      }
    }
    if (found.empty()) {
      ++clean;
    } else {
      for (const std::string& f : found) ADD_FAILURE() << "a secret in " << place << ": " << f;
    }
    std::printf("[%s] %s (%zu texts)\n", found.empty() ? "clean" : "LEAK", place.c_str(),
                texts.size());
  }
  std::printf("secrets: %zu places searched, %zu clean (%zu secrets, %zu processes watched)\n",
              places.size(), clean, secrets.size(), processes);
}

// A bot's chats: messages posted as a member, and teams linked to a Tesla account.
class Conversations : public ::testing::Test {
 protected:
  // Posts in a channel of its own and waits for `count` replies (and a moment for stragglers).
  std::vector<std::string> say(const std::string& team, const std::string& text, std::size_t count,
                               bool ephemeral = false) {
    harness::Post how;
    how.team = team;
    // Appended: "s" + std::to_string(...) trips a false -Wrestrict in GCC 12 at -O3.
    how.topic = std::string("s").append(std::to_string(++channels_));
    how.ephemeral = ephemeral;
    const std::string conv = keybase.post(text, how).conv;
    if (count > 0) keybase.waitOutbox(count, conv);
    std::this_thread::sleep_for(count == 0 ? 800ms : 300ms);
    return keybase.sentBodies(conv);
  }
  void link(const std::string& team, const std::string& access, const std::string& refresh) {
    keybase.kvPut(team, "authtok",
                  Json({{"access_token", access},
                        {"refresh_token", refresh},
                        {"expiry", "2020-01-01T00:00:00Z"}})
                      .dump());
  }

  harness::KeybaseSim keybase;

 private:
  int channels_ = 0;
};

class Secrets : public Conversations {
 protected:
  void teslaFault(const Json& f) { tesla.post("/sim/fault", f); }
  void teslaClear() { tesla.post("/sim/faults/clear", Json::object()); }

  harness::TeslaSim tesla{std::string(CORVANE_SOURCE_DIR) + "/tests/secrets/scenario.json"};
  harness::Bot bot{keybase, &tesla};
};

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

TEST_F(Secrets, NoPasswordOrTokenLeaks) {
  bot.waitReady();
  ProcessWatch watch(bot.pid());
  const std::string started = "Your vehicle has been started!";
  const std::string startFailure = "There was an error starting your vehicle.";
  const std::string loginFailure = "There was an error logging in.";
  const std::string listFailure = "There was an error listing vehicles.";
  std::vector<std::string> replies;  // every reply, for the trackers
  auto keep = [&](std::vector<std::string> got) {
    replies.insert(replies.end(), got.begin(), got.end());
    return got;
  };

  // Linking: a wrong password, then the right one.
  auto got = keep(say("sec.link", "!auth owner@example.com " + kWrongPassword, 2));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(startsWith(got[1], loginFailure)) << got[1];
  got = keep(say("sec.link", "!auth owner@example.com " + kPassword, 3, true));
  ASSERT_EQ(got.size(), 1u);  // the reaction and the deletion are no sends
  EXPECT_EQ(got[0], "You're all set!");
  EXPECT_TRUE(startsWith(keep(say("sec.link", "!list", 1)).at(0), "Detected vehicles"));

  // Remote start: enabled and started; a wrong stored password; a 500; a reply too large (a
  // transport failure, whose error text names the request's address).
  EXPECT_TRUE(keep(say("sec.link", "!enablestart accept " + kPassword, 0)).empty());
  EXPECT_EQ(keep(say("sec.link", "!start", 1)), std::vector<std::string>{started});
  EXPECT_TRUE(keep(say("sec.link", "!enablestart accept " + kWrongStart, 0)).empty());
  got = keep(say("sec.link", "!remotestart", 1));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(startsWith(got[0], startFailure)) << got[0];
  EXPECT_TRUE(keep(say("sec.link", "!enable accept " + kPassword, 0)).empty());
  const std::string startPath = "/api/1/vehicles/" + kRocketId + "/command/remote_start_drive";
  teslaFault({{"method", "POST"},
              {"path", startPath},
              {"status", 500},
              {"body", "<html>Internal Server Error</html>"},
              {"content_type", "text/html"},
              {"times", 1}});
  got = keep(say("sec.link", "!start", 1));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(startsWith(got[0], startFailure)) << got[0];
  teslaFault({{"method", "POST"},
              {"path", startPath},
              {"status", 200},
              {"body", std::string(17 << 20, ' ')},
              {"times", 1}});
  got = keep(say("sec.link", "!start", 1));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(startsWith(got[0], startFailure)) << got[0];

  // Token renewal: an expired token renewed; one whose renewal is refused; one unknown to Tesla.
  link("sec.renew", "seed-access-expired-5c7e91d2", "seed-refresh-good-0b4d27f3");
  EXPECT_EQ(keep(say("sec.renew", "!honk", 1)), std::vector<std::string>{"I've honked your horn!"});
  EXPECT_TRUE(keep(say("sec.renew", "!enablestart accept " + kPassword, 0)).empty());
  EXPECT_EQ(keep(say("sec.renew", "!start", 1)), std::vector<std::string>{started});
  link("sec.refused", "seed-access-expired-9a3f62e4", "seed-refresh-spent-3d81c0a9");
  teslaFault({{"method", "POST"},
              {"path", "/oauth2/v3/token"},
              {"status", 401},
              {"body", {{"error", "login_required"}, {"error_description", "Login required"}}},
              {"times", 1}});
  got = keep(say("sec.refused", "!honk", 1));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(startsWith(got[0], listFailure)) << got[0];
  link("sec.unknown", kUnknownAccess, kUnknownRefresh);
  got = keep(say("sec.unknown", "!charge", 1));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(startsWith(got[0], listFailure)) << got[0];

  // Linking whose code exchange fails after the password has been accepted.
  teslaFault({{"method", "POST"},
              {"path", "/oauth2/v3/token"},
              {"status", 500},
              {"body", "<html>oops</html>"},
              {"content_type", "text/html"},
              {"times", 1}});
  got = keep(say("sec.exchange", "!auth owner@example.com " + kPassword, 2));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(startsWith(got[1], loginFailure)) << got[1];
  EXPECT_TRUE(keep(say("sec.link", "!reset", 0)).empty());
  std::this_thread::sleep_for(1s);  // the last log lines reach every sink
  watch.stop();

  // The secrets: the passwords given, and every token Tesla issued or the stores held.
  std::set<std::string> secrets = {kPassword, kWrongPassword, kWrongStart, kUnknownRefresh,
                                   kUnknownAccess};
  const Json state = tesla.get("/sim/state");
  ASSERT_TRUE(state.is_object());
  std::size_t issued = 0;
  for (const Json& t : state.value("tokens", Json::array())) {
    for (const char* key : {"access_token", "refresh_token"}) {
      const std::string value = t.value(key, "");
      if (value.empty()) continue;
      secrets.insert(value);
      if (t.value("origin", "") != "scenario") ++issued;
    }
  }
  for (const Json& c : state.value("codes", Json::array())) {
    if (c.is_string()) secrets.insert(c.get<std::string>());
    if (c.is_object() && c.value("code", Json()).is_string())
      secrets.insert(c["code"].get<std::string>());
  }
  EXPECT_GE(issued, 4u) << "the sign-in and the renewals issue tokens";

  // The passwords and the unknown refresh token really reached Tesla, so that finding them
  // nowhere else means something (the tokens are Tesla's own, from its state).
  const std::vector<Json> requests = tesla.requests();
  for (const std::string& s : {kPassword, kWrongPassword, kWrongStart, kUnknownRefresh}) {
    bool used = false;
    for (const Json& r : requests) {
      for (const std::string& form : formsOf(s)) {
        used = used || r.dump().find(form) != std::string::npos;
      }
    }
    EXPECT_TRUE(used) << "never sent to Tesla: " << s;
  }

  // The places, each a list of texts.
  Places places;
  std::set<std::string> kinds;
  addBotPlaces(places, keybase, bot, watch, &kinds);
  // Requests go to kept processes, so there are few runs; but every kind is among them.
  EXPECT_EQ(kinds,
            (std::set<std::string>{"chat api", "chat api-listen", "kvstore api", "status -j"}));
  {
    std::vector<std::string> errors = errorTexts(replies, bot.logFile());
    EXPECT_GE(errors.size(), 6u);
    places.push_back(
        {"error texts behind every failure reply (Tesla's answers as the bot saw them)", errors});
  }
  {
    // What went to Tesla apart from where a secret belongs: no token or password in an address
    // (remote start's password parameter excepted) or in a header other than Authorization.
    std::vector<std::string> addresses, headers;
    for (Json r : requests) {
      std::string query = r.value("query", "");
      if (r.value("path", "").ends_with("/command/remote_start_drive")) {
        query = std::regex_replace(query, std::regex("(^|&)password=[^&]*"), "$1password=");
      }
      addresses.push_back(r.value("path", "") + "?" + query);
      Json h = r.value("headers", Json::object());
      h.erase("Authorization");
      headers.push_back(h.dump());
    }
    places.push_back({"addresses of the requests to Tesla", addresses});
    places.push_back({"request headers to Tesla other than Authorization", headers});
  }
  // Where the token and the remote-start password are meant to be are left out.
  places.push_back({"key-value entries other than authtok and startPass",
                    storeEntriesBut(keybase, {"authtok", "startPass"})});

  // The search itself finds what is there: the person's own messages hold the password, and
  // the requests Tesla received hold the tokens.
  auto holds = [](const std::string& text, const std::string& secret) {
    for (const std::string& form : formsOf(secret)) {
      if (text.find(form) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(holds(harness::readFile(keybase.home() + "/messages.jsonl"), kPassword));
  std::string received;
  for (const Json& r : requests) received += r.dump();
  std::size_t tokensSeen = 0;
  for (const std::string& secret : secrets) tokensSeen += holds(received, secret);
  EXPECT_GE(tokensSeen, 8u) << "the tokens that were used, and the passwords";

  expectNoSecretIn(places, secrets, formsOf, watch.processes());
}

// The forms a key's bytes may take in a text: as they are, in hex and in base64.
std::vector<std::string> keyFormsOf(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex, upper;
  for (const unsigned char c : bytes) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  for (const char c : hex) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return {bytes, hex, upper, base::base64Encode(bytes), base::base64UrlEncode(bytes)};
}

// The 32 bytes of a P-256 private key in its PEM file, the octet string after the version of its
// ECPrivateKey (02 01 01 04 20) in SEC 1 and PKCS #8 alike, and the lines of the file that hold
// them.
struct ScalarInPem {
  std::string bytes;
  std::vector<std::string> lines;
};

ScalarInPem privateScalarOf(const std::string& pem) {
  std::vector<std::string> body;
  std::istringstream in(pem);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("-----")) body.push_back(line);
  }
  std::string text;
  for (const std::string& line : body) text += line;
  const std::string der = base::base64Decode(text).value_or("");
  const std::size_t at = der.find(std::string("\x02\x01\x01\x04\x20", 5));
  if (at == std::string::npos || der.size() < at + 37) return {};
  ScalarInPem out{der.substr(at + 5, 32), {}};
  // 64 characters a line, 48 bytes.
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (48 * i < at + 37 && at + 5 < 48 * (i + 1)) out.lines.push_back(body[i]);
  }
  return out;
}

// Fleet mode with the bot's own key, against a car that takes only signed commands.
class SignedSecrets : public Conversations {
 protected:
  static harness::ScenarioText scenario(const std::string& publicKeyFile) {
    Json car = {{"id", 3744071296011844208u},
                {"vin", kVin},
                {"display_name", "Comet"},
                {"signed_commands_only", true},
                {"enrolled_keys", {harness::readFile(publicKeyFile)}}};
    Json s = {{"fleet_proxy",
               {{"client_id", "family-app"},
                {"audience", "https://fleet-api.prd.na.vn.cloud.tesla.com"},
                {"signing_proxy", false}}},
              {"accounts",
               {{{"email", "owner@example.com"}, {"password", kPassword}, {"vehicles", {car}}}}},
              {"tokens",
               {{{"account", "owner@example.com"},
                 {"access_token", "fleet-access-expired-7c1d"},
                 {"refresh_token", "NA_fleet-refresh-4b2e"},
                 {"expires_in", -60}}}}};
    return {s.dump()};
  }
  std::map<std::string, std::string> settings() const {
    return {{"CORVANE_TESLA_API_MODE", "fleet"},
            {"CORVANE_TESLA_CLIENT_ID", "family-app"},
            {"CORVANE_TESLA_TOKEN_URL", tesla.url() + "/oauth2/v3/token"},
            {"CORVANE_TESLA_KEY_FILE", key.privateKey},
            {"CORVANE_TESLA_APP_DOMAIN", "family.example"}};
  }
  Json car(Json knobs) {
    knobs["vin"] = kVin;
    return tesla.post("/sim/car", knobs);
  }

  static constexpr const char* kVin = "5YJ3E1EA7KF317402";
  harness::TempDir keyDir;
  tesla::vcp::KeyPairFiles key = tesla::vcp::createKeyPair(keyDir.path).value();
  harness::TeslaSim tesla{scenario(key.publicKey)};
  harness::Bot bot{keybase, &tesla, settings()};
};

TEST_F(SignedSecrets, NoKeyLeaks) {
  bot.waitReady();
  ProcessWatch watch(bot.pid());
  const std::string honked = "I've honked your horn!";
  const std::string honkFailure = "There was an error honking your horn.";
  std::vector<std::string> replies;
  auto keep = [&](std::vector<std::string> got) {
    replies.insert(replies.end(), got.begin(), got.end());
    return got;
  };
  const std::string team = "sec.signed";
  link(team, "fleet-access-expired-7c1d", "NA_fleet-refresh-4b2e");

  // Sessions with both domains, then each fault the car can raise and its recovery.
  EXPECT_EQ(keep(say(team, "!honk", 1)), std::vector<std::string>{honked});
  EXPECT_TRUE(keep(say(team, "!unlock", 0)).empty());
  EXPECT_EQ(keep(say(team, "!climate 22", 1)).size(), 1u);
  car({{"reboot", "all"}});
  EXPECT_EQ(keep(say(team, "!honk", 1)), std::vector<std::string>{honked});
  car({{"clock_skew_s", 3600}});
  EXPECT_TRUE(keep(say(team, "!lock", 0)).empty());
  car({{"response_encryption", "ignored"}});
  EXPECT_EQ(keep(say(team, "!honk", 1)), std::vector<std::string>{honked});
  car({{"response_encryption", "when_asked"}, {"busy", 5}});
  const std::vector<std::pair<Json, Json>> failing = {
      {{{"busy", 5}}, nullptr},
      {{{"refuse_key", true}}, nullptr},
      {{{"refuse_key", false}},
       {{"path", "/api/1/vehicles/" + std::string(kVin) + "/signed_command"},
        {"status", 200},
        {"body", R"({"response":"AAEC"})"},
        {"times", 1}}},
      {nullptr,
       {{"path", "/api/1/vehicles/" + std::string(kVin) + "/signed_command"},
        {"status", 408},
        {"body",
         R"({"response":null,"error":"vehicle unavailable: vehicle is offline or asleep"})"},
        {"times", 1}}},
  };
  for (const auto& [knobs, fault] : failing) {
    if (knobs.is_object()) car(knobs);
    if (fault.is_object()) tesla.post("/sim/fault", fault);
    const auto got = keep(say(team, "!honk", 1));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(startsWith(got[0], honkFailure)) << got[0];
  }
  EXPECT_EQ(keep(say(team, "!honk", 1)), std::vector<std::string>{honked});
  std::this_thread::sleep_for(1s);  // the last log lines reach every sink
  watch.stop();

  // The private key, as its file holds it and as its bytes (with the lines of the file that hold
  // them: the others hold the public key), and the keys of the session with each of the car's
  // domains, derived as the bot derives them.
  const std::string pem = harness::readFile(key.privateKey);
  const ScalarInPem scalar = privateScalarOf(pem);
  ASSERT_EQ(scalar.bytes.size(), 32u);
  ASSERT_FALSE(scalar.lines.empty());
  std::set<std::string> secrets = {pem, scalar.bytes};
  secrets.insert(scalar.lines.begin(), scalar.lines.end());
  const auto own = tesla::vcp::PrivateKey::fromPem(pem).value();
  const Json state = car(Json::object());
  for (const char* domain : {"VEHICLE_SECURITY", "INFOTAINMENT"}) {
    const std::string hex = state["domains"][domain].value("public_key", "");
    std::string point;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      point += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    const auto keys = tesla::vcp::deriveSessionKeys(own.sharedKey(point).value()).value();
    for (std::string_view k : {keys.shared.view(), keys.sessionInfo.view(), keys.command.view()}) {
      secrets.insert(std::string(k));
    }
  }
  EXPECT_EQ(secrets.size(), 2u + scalar.lines.size() + 6u) << "six session keys";

  // The places: the bot's own, what it sent to Tesla (signed messages whole), every entry of the
  // store, and what `corvane check` and `corvane keys show` print.
  Places places;
  addBotPlaces(places, keybase, bot, watch);
  places.push_back({"error texts behind every failure reply", errorTexts(replies, bot.logFile())});
  EXPECT_EQ(places.back().second.size(), 4u);
  std::vector<std::string> sent;
  std::size_t signedMessages = 0;
  for (const Json& r : tesla.requests()) {
    sent.push_back(r.dump());
    signedMessages += r.contains("signed_command");
  }
  EXPECT_GE(signedMessages, 14u);
  places.push_back({"requests to Tesla, bodies and headers included", sent});
  places.push_back({"every key-value entry", storeEntriesBut(keybase, {})});
  std::map<std::string, std::optional<std::string>> env;
  for (const auto& [name, value] : settings()) env[name] = value;
  const auto check = harness::runCorvane({"check"}, keybase, &tesla, env);
  const auto shown = harness::runCorvane({"keys", "show"}, keybase, &tesla, env);
  EXPECT_EQ(shown.out, harness::readFile(key.publicKey));
  places.push_back({"what corvane check and corvane keys show print",
                    {check.out, check.err, shown.out, shown.err}});

  // The search finds the key where it is: in its file.
  std::size_t inFile = 0;
  for (const std::string& secret : secrets) {
    for (const std::string& form : keyFormsOf(secret))
      inFile += pem.find(form) != std::string::npos;
  }
  EXPECT_EQ(inFile, 1u + scalar.lines.size());

  expectNoSecretIn(places, secrets, keyFormsOf, watch.processes());
}

// Raises the soft limit on core files to the hard one while it lives, so that the children
// started meanwhile may dump core.
class CoreFilesAllowed {
 public:
  CoreFilesAllowed() {
    if (::getrlimit(RLIMIT_CORE, &saved_) != 0) return;
    rlimit raised = saved_;
    raised.rlim_cur = raised.rlim_max;
    if (::setrlimit(RLIMIT_CORE, &raised) == 0) allowed_ = raised.rlim_cur;
  }
  ~CoreFilesAllowed() { ::setrlimit(RLIMIT_CORE, &saved_); }
  CoreFilesAllowed(const CoreFilesAllowed&) = delete;
  CoreFilesAllowed& operator=(const CoreFilesAllowed&) = delete;
  bool any() const { return allowed_ > 0; }

 private:
  rlimit saved_{};
  rlim_t allowed_ = 0;
};

bool holdsACoreFile(const std::string& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with("core")) return true;
  }
  return false;
}

// Tokens and passwords live in the bot's memory; a core dump would put them in a file.
TEST(SecretsInMemory, TheRunningBotCannotBeDumped) {
  const CoreFilesAllowed cores;
  if (!cores.any()) GTEST_SKIP() << "no core files on this machine (hard limit 0)";
  {
    // The control: an ordinary process killed the same way leaves a core in its folder.
    harness::TempDir dir;
    os::SpawnOptions options;
    options.workDir = dir.path;
    auto sleeper = os::spawnProcess({"sleep", "60"}, options);
    ASSERT_TRUE(sleeper.has_value()) << sleeper.error().message;
    ::kill(sleeper->child.pid(), SIGABRT);
    EXPECT_EQ(sleeper->child.wait().signal, SIGABRT);
    if (!holdsACoreFile(dir.path)) {
      GTEST_SKIP() << "core files do not land in the working folder here (kernel.core_pattern "
                   << harness::readFile("/proc/sys/kernel/core_pattern") << ")";
    }
  }
  harness::KeybaseSim keybase;
  harness::Bot bot{keybase};
  bot.waitReady();
  // A process that cannot be dumped has its /proc entries owned by root, out of reach of the
  // account's other processes (root sees them either way).
  struct stat st {};
  ASSERT_EQ(::stat(("/proc/" + std::to_string(bot.pid())).c_str(), &st), 0);
  if (::geteuid() != 0) {
    EXPECT_EQ(st.st_uid, 0u);
  }
  ::kill(bot.pid(), SIGABRT);
  EXPECT_EQ(bot.waitExit(), 128 + SIGABRT);
  EXPECT_FALSE(holdsACoreFile(bot.workDir())) << "the bot dumped core in " << bot.workDir();
  std::printf("core dump of the running bot: %s\n",
              holdsACoreFile(bot.workDir()) ? "WRITTEN" : "none");
}

}  // namespace
