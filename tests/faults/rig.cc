/*
 * Runs the bot between the simulators and gives the fault tests ways to disturb it, talk to it and
 * judge its answers. A test builds the rig, calls start(), then posts through say() or ask() and
 * reads what reached the outbox for that conversation. Faults go in either as files in the control
 * folder, whose path the bot gets through its environment, or as requests to a simulator. A
 * failure reply carries a tracker, which loggedError() looks up in the bot's log to find the
 * cause. Helpers that use the bot need start() first, and the Tesla ones need a rig built with
 * that simulator.
 */
#include "rig.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace faults {

namespace {

// Used with regex_match, so the tracker must end the text: a reply with anything after the code
// counts as having none.
const std::regex kTrackerAtEnd(
    ".* with code ([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");

// Meant for expected texts, which are written without a tracker; a real reply ends in its code and
// would not match.
bool isFailureSentence(const std::string& text) {
  return text.size() >= 20 && text.ends_with("for more information");
}

}  // namespace

// Binding to port 0 lets the kernel pick a free port, which getsockname then reads back. The
// socket never listens and is closed before returning, so connections to that port are refused.
int closedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    return 9;  // discard: nothing listens there on a test machine
  }
  close(fd);
  return ntohs(addr.sin_port);
}

long threadsOf(int pid) {
  std::istringstream in(harness::readFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);) {
    // "Threads:" is 8 characters long; atol skips the blank space that follows it.
    if (line.rfind("Threads:", 0) == 0) return std::atol(line.c_str() + 8);
  }
  return 0;
}

// Linux lists children under the thread that started them, so the lists of all threads are joined.
// A process that is gone gives an empty result through the error code instead of an exception.
std::vector<int> childrenOf(int pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::vector<int> children;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::istringstream in(harness::readFile(task.path().string() + "/children"));
    for (int child; in >> child;) children.push_back(child);
  }
  return children;
}

std::string withoutTracker(const std::string& text) {
  std::smatch m;
  if (!std::regex_match(text, m, kTrackerAtEnd)) return text;
  // The match guarantees that this separator exists, and the last one is taken because the message
  // itself may contain the same words.
  return text.substr(0, text.rfind(" with code "));
}

std::string trackerOf(const std::string& text) {
  std::smatch m;
  return std::regex_match(text, m, kTrackerAtEnd) ? std::string(m[1]) : std::string();
}

Rig::Rig(bool withTesla) {
  if (withTesla) {
    tesla = std::make_unique<harness::TeslaSim>(std::string(CORVANE_SOURCE_DIR) +
                                                "/tests/faults/scenario.json");
  }
}

void Rig::start(std::map<std::string, std::string> env, bool waitReady) {
  const char* path = std::getenv("PATH");
  // emplace leaves an existing key alone, so a PATH passed by the test wins over this one. The
  // fake's folder comes first so that it is found before the simulator's `keybase`.
  env.emplace("PATH", std::string(FAKE_KEYBASE_DIR) + ":" + KEYBASE_SIM_DIR + ":" +
                          (path ? path : "/usr/bin:/bin"));
  env.emplace("CORVANE_FAKE_KEYBASE_DIR", control.path);
  bot = std::make_unique<harness::Bot>(keybase, tesla.get(), std::move(env), stdoutPath);
  if (!waitReady) return;
  bot->waitReady();
  // The listener starts right after the advertisement.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (listenerStarts() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_GT(listenerStarts(), 0u) << "the bot does not listen";
}

void Rig::link(const std::string& team, const std::string& access, const std::string& refresh,
               const std::string& expiry) {
  Json token = {{"access_token", access}};
  // An empty refresh token leaves the key out altogether rather than storing an empty string.
  if (!refresh.empty()) token["refresh_token"] = refresh;
  token["expiry"] = expiry;
  keybase.kvPut(team, "authtok", token.dump());
}

harness::KeybaseSim::Posted Rig::say(const std::string& text, const std::string& team,
                                     bool ephemeral) {
  harness::Post how;
  how.team = team;
  // Appended: "r" + std::to_string(...) trips a false -Wrestrict in GCC 12 at -O3.
  how.topic = std::string("r").append(std::to_string(++channels_));
  how.ephemeral = ephemeral;
  return keybase.post(text, how);
}

// More than `count` bodies may come back, which is how duplicate answers show up. With a count of
// 0 there is nothing to wait for, so `settle` alone decides how long an unwanted reply has to
// appear.
std::vector<std::string> Rig::replies(const std::string& conv, std::size_t count,
                                      std::chrono::milliseconds settle,
                                      std::chrono::milliseconds timeout) {
  if (count > 0) keybase.waitOutbox(count, conv, timeout);
  std::this_thread::sleep_for(settle);
  return keybase.sentBodies(conv);
}

std::string Rig::loggedError(const std::string& reply) {
  const std::string tracker = trackerOf(reply);
  if (tracker.empty()) return "<no tracker in: " + reply + ">";
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // The log is read afresh each round, since the line may land there after the reply has been
  // seen.
  for (;;) {
    const std::string log = bot->logFile();
    const std::size_t at = log.find("] Error: " + tracker + ": ");
    if (at != std::string::npos) {
      // Skips the 9 characters of "] Error: ", the tracker and the 2 of ": ", so 47 in all for a
      // 36-character tracker. If the line has no newline yet, the length is huge and substr stops
      // at the end of the log.
      const std::size_t start = at + 9 + tracker.size() + 2;
      return log.substr(start, log.find('\n', start) - start);
    }
    if (std::chrono::steady_clock::now() > deadline) return "<not logged>";
    std::this_thread::sleep_for(20ms);
  }
}

void Rig::expectReplies(const std::vector<std::string>& got,
                        const std::vector<std::string>& expected, const std::string& logged) {
  std::vector<std::string> shown;
  for (const std::string& g : got) shown.push_back(withoutTracker(g));
  EXPECT_EQ(shown, expected);
  // Bounded by both sizes, because a differing number of replies has only been reported above, not
  // stopped.
  for (std::size_t i = 0; i < got.size() && i < expected.size(); ++i) {
    if (!isFailureSentence(expected[i])) continue;
    EXPECT_FALSE(trackerOf(got[i]).empty()) << "no tracker in: " << got[i];
    const std::string error = loggedError(got[i]);
    EXPECT_NE(error, "<not logged>") << "the tracker of " << got[i] << " is not in the log";
    if (!logged.empty()) {
      EXPECT_NE(error.find(logged), std::string::npos) << error;
    }
  }
}

void Rig::expectAlive() {
  ASSERT_TRUE(bot);
  EXPECT_EQ(bot->waitExit(0ms), std::nullopt) << "the bot ended; output:\n" << bot->output();
  EXPECT_EQ(bot->logFile().find("Panic detected"), std::string::npos) << bot->logFile();
}

void Rig::writeControl(const std::string& name, const std::string& text) {
  // Written aside and renamed, so that the fake keybase never sees half a file.
  const std::string path = control.path + "/" + name;
  {
    // The inner block closes the stream, and so flushes it, before the rename makes the file
    // visible under its final name.
    std::ofstream out(path + ".part", std::ios::binary);
    out << text;
  }
  std::filesystem::rename(path + ".part", path);
}

void Rig::injectListenerLines(const std::string& lines) {
  writeControl("listen-lines", lines);
}

void Rig::fakeReply(const std::string& area, const std::string& method, const std::string& text) {
  writeControl("reply." + area + "." + method, text);
}

void Rig::fakeStatus(const std::string& text) {
  writeControl("reply.status", text);
}

// Tells only that the file is absent, so it means something only after the file was written and
// before clearFakes() removes it.
bool Rig::fakeClaimed(const std::string& name) const {
  return !std::filesystem::exists(control.path + "/" + name);
}

void Rig::clearFakes() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(control.path, ec)) {
    const std::string file = entry.path().filename().string();
    // Files already claimed keep their ".taken." name and stay; whatever else is in the folder
    // goes, orphan.pid included.
    if (file.find(".taken.") == std::string::npos) std::filesystem::remove(entry.path(), ec);
  }
}

void Rig::orphanNextListener() {
  writeControl("listen-orphan", "");
}

// A missing or empty file leaves the pid at 0.
pid_t Rig::listenerOrphan() const {
  std::ifstream in(control.path + "/orphan.pid");
  pid_t pid = 0;
  in >> pid;
  return pid;
}

std::size_t Rig::listenerStarts() const {
  std::size_t n = 0;
  for (const Json& argv : keybase.invocations()) {
    if (argv.is_array() && argv.size() >= 3 && argv[1] == "chat" && argv[2] == "api-listen") ++n;
  }
  return n;
}

void Rig::restartListener() {
  // Both counts are taken before the fault is set; read later, they could already include the new
  // listener and the waits would run out. The fault applies once, so the replacement is spared.
  const std::size_t before = listenerStarts();
  const std::uint64_t relaying = keybase.listenersStarted();
  keybase.fault({"--op", "api-listen", "--exit", "2", "--times", "1"});
  const auto deadline = std::chrono::steady_clock::now() + 40s;
  while (listenerStarts() <= before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GT(listenerStarts(), before) << "the listener was not started again";
  // Only what is posted after the new one began reaches it.
  keybase.waitListening(relaying + 1);
}

void Rig::teslaFault(const Json& fault) {
  Json reply = tesla->post("/sim/fault", fault);
  // A reply with an id shows that the simulator took the fault; otherwise the row would run
  // without it.
  EXPECT_TRUE(reply.is_object() && reply.contains("id")) << reply.dump() << " for " << fault.dump();
}

// The check captures this rig, so the row must run while the rig still exists.
Row Rig::stillRunsAfterAll() {
  return {"after all of them", "the bot still runs", [this] {
            teslaClear();
            EXPECT_EQ(ask("!honk", 1), std::vector<std::string>{"I've honked your horn!"});
            expectAlive();
          }};
}

void Rig::teslaClear() {
  tesla->post("/sim/faults/clear", Json::object());
  tesla->post("/sim/reset-requests", Json::object());
}

// Matches any part of the path, so "/command/honk_horn" finds honks for whichever car.
std::vector<Json> Rig::carRequests(const std::string& pathPart) {
  std::vector<Json> out;
  for (Json& r : tesla->requests()) {
    if (r.value("path", "").find(pathPart) != std::string::npos) out.push_back(r);
  }
  return out;
}

}  // namespace faults
