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

#include "harness.h"
#include "os/child_process.h"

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

class Secrets : public ::testing::Test {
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
  void teslaFault(const Json& f) { tesla.post("/sim/fault", f); }
  void teslaClear() { tesla.post("/sim/faults/clear", Json::object()); }

  harness::KeybaseSim keybase;
  harness::TeslaSim tesla{std::string(CORVANE_SOURCE_DIR) + "/tests/secrets/scenario.json"};
  harness::Bot bot{keybase, &tesla};

 private:
  int channels_ = 0;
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
  std::vector<std::pair<std::string, std::vector<std::string>>> places;
  {
    std::vector<std::string> argvs;
    std::set<std::string> kinds;
    for (const Json& argv : keybase.invocations()) {
      argvs.push_back(argv.dump());
      if (argv.size() >= 3)
        kinds.insert(argv[1].get<std::string>() + " " + argv[2].get<std::string>());
    }
    // Requests go to kept processes, so there are few runs; but every kind is among them.
    EXPECT_EQ(kinds,
              (std::set<std::string>{"chat api", "chat api-listen", "kvstore api", "status -j"}));
    places.push_back({"argument vectors of every keybase run", argvs});
  }
  places.push_back(
      {"argument vectors and environments of the bot and its children, sampled", watch.seen()});
  places.push_back({"corvane.log", {bot.logFile()}});
  places.push_back({"standard output and error", {bot.output()}});
  {
    std::vector<std::string> chat, logChannel;
    for (const Json& e : keybase.outbox()) {
      const std::string channel = e.value("channel", Json::object()).value("name", "");
      (channel == "quillmoor.logs" ? logChannel : chat).push_back(e.dump());
    }
    EXPECT_FALSE(logChannel.empty());
    places.push_back({"chat messages, reactions and deletions of the bot", chat});
    places.push_back({"log-channel lines", logChannel});
  }
  {
    std::vector<std::string> errors;
    const std::regex tracker(".* with code ([0-9a-f-]{36})");
    const std::string log = bot.logFile();
    for (const std::string& r : replies) {
      std::smatch m;
      if (!std::regex_match(r, m, tracker)) continue;
      const std::size_t at = log.find(std::string(m[1]) + ": ");
      EXPECT_NE(at, std::string::npos) << "tracker not logged: " << r;
      if (at != std::string::npos) errors.push_back(log.substr(at, log.find('\n', at) - at));
    }
    EXPECT_GE(errors.size(), 6u);
    for (const std::string& e : errors) std::printf("error text: %s\n", e.c_str());
    places.push_back(
        {"error texts behind every failure reply (Tesla's answers as the bot saw them)", errors});
  }
  {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(bot.workDir())) {
      if (e.is_regular_file()) files.push_back(harness::readFile(e.path().string()));
    }
    places.push_back({"every file in the bot's working folder", files});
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
  {
    std::vector<std::string> entries;
    for (const std::string& line : [&] {
           std::vector<std::string> lines;
           std::istringstream in(keybase.sim({"kv", "list"}));
           for (std::string l; std::getline(in, l);) lines.push_back(l);
           return lines;
         }()) {
      const Json e = Json::parse(line, nullptr, false);
      if (e.is_object() &&
          (e.value("entryKey", "") == "authtok" || e.value("entryKey", "") == "startPass")) {
        continue;  // where the token and the remote-start password are meant to be
      }
      entries.push_back(line);
    }
    places.push_back({"key-value entries other than authtok and startPass", entries});
  }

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

  std::size_t clean = 0;
  for (const auto& [place, texts] : places) {
    std::vector<std::string> found;
    for (const std::string& secret : secrets) {
      for (const std::string& form : formsOf(secret)) {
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
              places.size(), clean, secrets.size(), watch.processes());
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
