#pragma once
// The floors of a command: the same `keybase` requests and owner-API requests the bot makes for
// it, in the same order and with the same requests, done directly, without the bot's own work.
// Two of them: the seed's design (a `keybase` run per request, a new connection per command)
// and the minimum (the same requests on one kept `chat api` and one kept `kvstore api` process
// and one kept connection, each numbered and its reply matched by its id, as the bot must for a
// kept process). Both read every reply as far as the bot must: the JSON parsed, the stored token
// decoded, the vehicle's id taken from the list, the state read.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/e2e/http.h"
#include "os/environment.h"
#include "os/kept_process.h"

namespace bench {

struct Step {
  enum class Kind { KvGet, Send, HttpGet, HttpPost };
  Kind kind;
  std::string what;       // the key read, or the owner-API path; unused for a send
  std::string body = {};  // the body of a POST
  // A POST whose body is made as it goes (a signed command): makes it on the floor's connection,
  // false when it failed. Empty: `body` to `what`.
  std::function<bool(HttpSession&)> perform = {};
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
  enum class Kind { Seed, Minimum };
  // `env`: the `keybase` program's environment (its state folder); `teslaUrl` and `caFile`: the
  // Tesla simulator's address and CA ("" for plain HTTP).
  Floor(Kind kind, os::Environment env, std::string teslaUrl, std::string caFile,
        std::string accessToken, std::string team);
  Kind kind() const { return kind_; }
  // Carries out the plan for a message of `conv`; the sends carry `replies`, in order (the texts
  // the bot answered). False when a run or a request failed. The minimum's kept processes and
  // connection are started on first use and serve one command at a time.
  bool perform(const Plan& plan, const std::string& conv, const std::vector<std::string>& replies);

 private:
  // One request to `keybase <area> api`: a run of its own, or the kept process. Gives the
  // reply's "result", or null when the request failed.
  nlohmann::json request(const std::string& area, const std::string& text);

  Kind kind_;
  const os::Environment env_;
  const std::string teslaUrl_, caFile_;
  std::string accessToken_;
  std::string team_;
  std::mutex mutex_;  // the minimum's kept things, one command at a time
  std::optional<os::KeptProcess> chat_, kvstore_;
  std::int64_t lastId_ = 0;
  std::unique_ptr<HttpSession> http_;
};

}  // namespace bench
