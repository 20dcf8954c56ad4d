#pragma once
// The benchmark's signed commands: the Tesla simulator as the Fleet API without a proxy, its
// cars taking only signed commands and paired with two keys, the bot's (in a key file it is
// given) and the floor's (in a signer of its own, so that the two never share a car's counter);
// the bot's settings for it; and the plan of a signed honk, whose signed request the floors make
// with their signer over their own connection, measuring the CPU the signing takes.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/e2e/floor.h"
#include "temp_dir.h"
#include "tesla/vcp/signer.h"

namespace bench {

namespace vcp = tesla::vcp;

class SignedCommands {
 public:
  // Makes both key pairs, and the scenario: `baseScenario` with the Fleet API in front of it.
  explicit SignedCommands(const std::string& baseScenario);

  const std::string& scenario() const { return scenarioPath_; }
  // CORVANE_ variables for the bot, beside the simulator's address.
  std::map<std::string, std::string> botSettings() const;
  // The first car's VIN: Fleet addresses cars by it.
  const std::string& vin() const { return vin_; }

  // A signed honk as the bot carries it out for a linked team: the store read twice, the list,
  // one signed_command (its session kept), the reply.
  Plan honk();

  // The floors' CPU per signed command spent signing it and reading its answer (the HTTP request
  // itself left out): the median of the commands so far, in microseconds.
  double signingCpuUs() const;

 private:
  bool signAndPost(HttpSession& http, const vcp::Command& command);

  harness::TempDir dir_;
  std::string scenarioPath_, botKeyFile_, vin_;
  std::unique_ptr<vcp::Signer> floorSigner_;
  mutable std::mutex mutex_;  // guards samples_
  std::vector<std::chrono::nanoseconds> samples_;
};

}  // namespace bench
