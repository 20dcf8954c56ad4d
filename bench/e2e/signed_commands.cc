/*
 * Builds a Tesla scenario whose cars take signed commands only, and signs the floor's honk against
 * it. The constructor makes two key pairs in a temporary folder, enrols both public keys in the
 * cars and writes the scenario file. honk() then gives a plan whose signed step calls signAndPost,
 * which adds one CPU sample per command for signingCpuUs to reduce to a median.
 */
#include "bench/e2e/signed_commands.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "bench/e2e/cpu_time.h"
#include "files.h"
#include "tesla/vcp/fleet_body.h"
#include "tesla/vcp/keys.h"

namespace bench {

namespace {

vcp::PrivateKey loadKey(const std::string& path) {
  auto key = vcp::loadPrivateKeyFile(path);
  if (!key) throw std::runtime_error(key.error().message);
  return std::move(*key);
}

}  // namespace

SignedCommands::SignedCommands(const std::string& baseScenario) : dir_("corvane-e2e-signed-") {
  auto bot = vcp::createKeyPair(dir_.path);
  const std::string floorDir = dir_.path + "/floor";
  if (!bot || !std::filesystem::create_directory(floorDir)) {
    throw std::runtime_error("no key pairs for the signed commands");
  }
  // A folder apart keeps the floor's key files from mixing with the bot's.
  auto floor = vcp::createKeyPair(floorDir);
  if (!floor) throw std::runtime_error(floor.error().message);
  botKeyFile_ = bot->privateKey;
  floorSigner_ = std::make_unique<vcp::Signer>(loadKey(floor->privateKey));

  nlohmann::json s = nlohmann::json::parse(harness::readFile(baseScenario));
  s["fleet_proxy"] = {{"client_id", "bench-app"},
                      {"audience", "https://fleet-api.prd.na.vn.cloud.tesla.com"},
                      {"signing_proxy", false}};
  // Only the cars of the first account are changed, and vin_ is taken from the first of these.
  for (nlohmann::json& car : s["accounts"][0]["vehicles"]) {
    car["signed_commands_only"] = true;
    car["enrolled_keys"] = {harness::readFile(bot->publicKey), harness::readFile(floor->publicKey)};
  }
  vin_ = s["accounts"][0]["vehicles"][0].value("vin", "");
  scenarioPath_ = dir_.path + "/scenario.json";
  harness::writeFile(scenarioPath_, s.dump());
}

std::map<std::string, std::string> SignedCommands::botSettings() const {
  // The token never expires, so the token host is never asked.
  return {{"CORVANE_TESLA_API_MODE", "fleet"},
          {"CORVANE_TESLA_CLIENT_ID", "bench-app"},
          {"CORVANE_TESLA_KEY_FILE", botKeyFile_},
          {"CORVANE_TESLA_APP_DOMAIN", "bench.example"}};
}

bool SignedCommands::signAndPost(HttpSession& http, const vcp::Command& command) {
  const std::string path = "/api/1/vehicles/" + vin_ + "/signed_command";
  std::chrono::nanoseconds inHttp{0};
  const vcp::Transport transport = [&](std::string_view,
                                       std::string_view message) -> base::Result<std::string> {
    const auto t0 = cpuTime();
    const HttpReply reply = http.post(path, vcp::signedCommandBody(message));
    // Added up, not assigned, so that a send that calls the transport more than once has each
    // request left out.
    inHttp += cpuTime() - t0;
    if (reply.status != 200) return base::fail("HTTP " + std::to_string(reply.status));
    return vcp::signedCommandAnswer(reply.body);
  };
  const auto t0 = cpuTime();
  auto outcome = floorSigner_->send(vin_, command, transport);
  // With 900 µs in all and 650 µs inside the HTTP requests, 250 µs are left for signing and
  // reading the answer. The sample is kept even when the command fails.
  const auto spent = cpuTime() - t0 - inHttp;
  std::lock_guard lock(mutex_);
  samples_.push_back(spent);
  return outcome && outcome->ok();
}

Plan SignedCommands::honk() {
  using K = Step::Kind;
  Step signedHonk{K::HttpPost, "/api/1/vehicles/" + vin_ + "/signed_command"};
  // The step holds a pointer to this object, so the plan must not be performed after the object is
  // gone.
  signedHonk.perform = [this](HttpSession& http) {
    return signAndPost(http, vcp::Command{.kind = vcp::CommandKind::honkHorn});
  };
  return {"signed honk",
          "honk",
          {{K::KvGet, "authtok"},
           {K::KvGet, "authtok"},
           {K::HttpGet, "/api/1/vehicles"},
           signedHonk,
           {K::Send, ""}},
          1};
}

double SignedCommands::signingCpuUs() const {
  std::lock_guard lock(mutex_);
  if (samples_.empty()) return 0;
  std::vector<std::chrono::nanoseconds> sorted = samples_;
  std::ranges::sort(sorted);
  // With an even count this is the upper of the two middle values: four samples give sorted[2],
  // the third smallest.
  return double(sorted[sorted.size() / 2].count()) / 1e3;
}

}  // namespace bench
