#pragma once
// A bot with both simulators, and the helpers the account and vehicle suites share.
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace e2e {

using namespace std::chrono_literals;
using harness::Json;

inline const std::string kTeam = "quillmoor.family";
inline const std::string kRocketId = "1514029006966957156";
inline const std::string kCometId = "3744071296011844208";
inline const std::regex kTracker(
    ".*with code ([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");

inline const std::string kSeedScenario =
    std::string(CORVANE_SOURCE_DIR) + "/tests/e2e/scenario.json";
// Tesla's service as it answers in 2026, the simulator's sample.
inline const std::string kScenario2026 =
    std::string(CORVANE_SOURCE_DIR) + "/sim/tesla/scenario-2026.json";

class TeslaBot : public ::testing::Test {
 protected:
  TeslaBot() : TeslaBot(kSeedScenario) {}
  // Another scenario, and settings beside the simulators' addresses; `env` values may name the
  // simulator's address as {sim} and its CA file as {ca}. `simArgs` go to the simulator.
  explicit TeslaBot(const std::string& scenario, std::map<std::string, std::string> env = {},
                    std::vector<std::string> simArgs = {})
      : tesla(scenario, std::move(simArgs)),
        bot(keybase, &tesla, withSimAddress(std::move(env), tesla)) {
    bot.waitReady();
  }
  // With a scenario of the suite's own in place of tests/e2e/scenario.json.
  explicit TeslaBot(const harness::ScenarioText& scenario,
                    std::map<std::string, std::string> env = {},
                    std::vector<std::string> simArgs = {})
      : tesla(scenario, std::move(simArgs)),
        bot(keybase, &tesla, withSimAddress(std::move(env), tesla)) {
    bot.waitReady();
  }

  // Links the team to an account by storing a token the simulator knows.
  void link(const std::string& access = "owner-access",
            const std::string& refresh = "owner-refresh",
            const std::string& expiry = "0001-01-01T00:00:00Z") {
    Json token = {{"access_token", access}};
    if (!refresh.empty()) token["refresh_token"] = refresh;
    token["expiry"] = expiry;
    keybase.kvPut(kTeam, "authtok", token.dump());
  }

  // Posts in a channel of the team of its own, so that each command's replies stand apart.
  harness::KeybaseSim::Posted say(const std::string& text, bool ephemeral = false) {
    harness::Post how;
    how.team = kTeam;
    how.topic = std::string("c").append(std::to_string(++channels_));
    how.ephemeral = ephemeral;
    return keybase.post(text, how);
  }

  // The bot's replies to one message: waits for `count`, then a moment more for stragglers.
  std::vector<std::string> replies(const std::string& text, std::size_t count = 1) {
    auto posted = say(text);
    return repliesIn(posted.conv, count);
  }
  std::vector<std::string> repliesIn(const std::string& conv, std::size_t count) {
    keybase.waitOutbox(count, conv);
    std::this_thread::sleep_for(count == 0 ? 800ms : 150ms);
    return keybase.sentBodies(conv);
  }

  // Owner-API requests the bot made, without the simulator's own control calls.
  std::vector<Json> carRequests(const std::string& pathPart = "/api/1/vehicles/") {
    std::vector<Json> out;
    for (Json& r : tesla.requests()) {
      if (r.value("path", "").find(pathPart) != std::string::npos) out.push_back(r);
    }
    return out;
  }
  std::vector<std::string> commandsSent() {
    std::vector<std::string> out;
    for (const Json& r : carRequests("/command/")) {
      std::string path = r.value("path", "");
      out.push_back(path.substr(path.find("/command/") + 9));
    }
    return out;
  }

  // The log line of a failure report, found by the tracker in the reply.
  std::string loggedError(const std::string& replyText) {
    std::smatch m;
    if (!std::regex_match(replyText, m, kTracker)) return "<no tracker in: " + replyText + ">";
    const std::string tracker = m[1];
    auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      std::string log = bot.logFile();
      std::size_t at = log.find("] Error: " + tracker + ": ");
      if (at != std::string::npos) {
        std::size_t start = at + 9 + tracker.size() + 2;
        return log.substr(start, log.find('\n', start) - start);
      }
      if (std::chrono::steady_clock::now() > deadline) return "<not logged>";
      std::this_thread::sleep_for(20ms);
    }
  }

  harness::KeybaseSim keybase;
  harness::TeslaSim tesla;
  harness::Bot bot;

 private:
  static std::map<std::string, std::string> withSimAddress(std::map<std::string, std::string> env,
                                                           const harness::TeslaSim& sim) {
    for (auto& [name, value] : env) {
      if (const std::size_t at = value.find("{sim}"); at != std::string::npos) {
        value.replace(at, 5, sim.url());
      }
      if (value == "{ca}") value = sim.caFile();
    }
    return env;
  }
  int channels_ = 0;
};

// "There was an error honking your horn. Contact ... with code <tracker>" without its tracker.
inline std::string withoutTracker(const std::string& text) {
  std::size_t at = text.rfind(" with code ");
  return at == std::string::npos ? text : text.substr(0, at);
}

}  // namespace e2e
