#pragma once
// The floor of a command: the same `keybase` runs and owner-API requests the bot makes for it,
// in the same order and with the same requests, done directly, without the bot's own work.
#include <string>
#include <vector>

#include "bench/e2e/sims.h"

namespace bench {

struct Step {
  enum class Kind { KvGet, Send, HttpGet, HttpPost };
  Kind kind;
  std::string what;       // the key read, or the owner-API path; unused for a send
  std::string body = {};  // the body of a POST
};

struct Plan {
  std::string name;  // as the tables show it
  std::string text;  // the message that asks for it
  std::vector<Step> steps;
  std::size_t replies = 1;  // sends among the steps; the last one ends the command
};

// honk, list, charge, climate 70, in 0 honk, as the bot carries them out for a linked team
// whose account's first vehicle is `vehicleId`.
std::vector<Plan> plans(const std::string& vehicleId);

class Floor {
 public:
  Floor(const KeybaseHome& home, std::string teslaUrl, std::string accessToken, std::string team);
  // Carries out the plan for a message of `conv`; the sends carry `replies`, in order (the texts
  // the bot answered). False when a run or a request failed.
  bool perform(const Plan& plan, const std::string& conv,
               const std::vector<std::string>& replies) const;

 private:
  const KeybaseHome& home_;
  std::string teslaUrl_;
  std::string accessToken_;
  std::string team_;
};

}  // namespace bench
