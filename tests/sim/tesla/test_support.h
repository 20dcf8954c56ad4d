#pragma once
// What the simulator's tests share: the scenario, an HTTP client, and the sign-in steps.
#include <httplib.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "harness.h"

namespace simtest {

using Json = nlohmann::json;

// 2^53 is 9007199254740992: the first car's id lies beyond what a double holds exactly.
inline constexpr std::uint64_t kBigId = 1514029006966957156ULL;
inline constexpr std::uint64_t kSecondId = 2;
inline constexpr std::uint64_t kSleepyId = 3;
inline constexpr const char* kRedirect = "https://auth.tesla.com/void/callback";
inline constexpr const char* kAlicePassword = "p&ss #1+%";

inline const std::string kScenario = R"json({
  "accounts": [
    {"email": "alice@example.com", "password": "p&ss #1+%",
     "vehicles": [
       {"id": 1514029006966957156, "vin": "5YJSA1CN5CFP01657", "display_name": "Red Rocket",
        "charge_state": {"battery_level": 55}},
       {"id": 2, "vin": "5YJ3E1EA7KF317402", "display_name": "Blue Comet",
        "gui_settings": {"gui_temperature_units": "C"}},
       {"id": 3, "vin": "7SAYGDEE5NF409187", "display_name": "Sleepy", "state": "asleep"}
     ]},
    {"email": "bob@example.com", "password": "bob-pass",
     "mfa": {"factor_id": "f-1", "factor_name": "Phone", "passcode": "012345"},
     "vehicles": [{"id": 40, "vin": "VIN40", "display_name": "Bob's car"}]},
    {"email": "chen@example.com", "password": "chen-pass", "region": "cn", "vehicles": []}
  ],
  "tokens": [
    {"account": "alice@example.com", "access_token": "live-token", "refresh_token": "alice-refresh"},
    {"account": "alice@example.com", "access_token": "expired-token", "expires_in": -60},
    {"account": "bob@example.com", "access_token": "bob-token"}
  ]
})json";

// Over HTTPS when the simulator serves it, trusting only its CA file.
std::unique_ptr<httplib::Client> clientFor(const harness::TeslaSim& sim);
Json parseJson(const std::string& text);  // fails the test on bad JSON (returns null)

// The owner API with a bearer token.
httplib::Result apiGet(httplib::Client& c, const std::string& path, const std::string& token);
httplib::Result apiPost(httplib::Client& c, const std::string& path, const std::string& token,
                        const std::string& body = "");
httplib::Result control(httplib::Client& c, const std::string& path, const Json& body);

// RFC 7636 S256, computed independently of the simulator's code.
std::string challengeFor(const std::string& verifier);
std::string newVerifier();

std::map<std::string, std::string> hiddenInputs(const std::string& html);
std::map<std::string, std::string> queryOf(const std::string& url);
std::string formBody(const std::map<std::string, std::string>& fields);

// One sign-in attempt, step by step, as a client would make it.
struct SignInFlow {
  explicit SignInFlow(httplib::Client& c, std::string regionPrefix = "")
      : client(c), prefix(std::move(regionPrefix)) {}

  httplib::Client& client;
  std::string prefix;  // "" or "/cn"
  std::string verifier = newVerifier();
  std::string state = "st-" + newVerifier().substr(0, 10);
  std::string cookie;
  std::map<std::string, std::string> hidden;

  std::string query(const std::string& loginHint = "") const;
  // Step 1; keeps the cookie and the hidden fields.
  httplib::Result start(const std::string& loginHint = "");
  // Step 2 with the hidden fields and these credentials; `changes` overrides fields.
  httplib::Result login(const std::string& identity, const std::string& credential,
                        const std::map<std::string, std::string>& changes = {});
  httplib::Result factors();
  httplib::Result verify(const Json& body);
  httplib::Result repostTransaction();
  httplib::Result exchange(const std::string& code, const std::string& verifierToSend,
                           const std::string& redirect = kRedirect);
  // The code from a 302, after checking its state.
  std::string codeFrom(const httplib::Result& r) const;
};

}  // namespace simtest
