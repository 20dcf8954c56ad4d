#pragma once
// What the simulated Tesla cloud knows: accounts, their vehicles and the tokens it has issued.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/tesla/json.h"

namespace sim {

class Car;  // sim/tesla/car.h

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

struct MfaFactor {
  std::string id;
  std::string name;
  std::string passcode;
};

struct Vehicle {
  std::uint64_t id = 0;
  // The summary fields of the vehicle list first, then the data groups, then the simulator's own
  // keys (wake_delay_ms, last_set_temps). Kept as JSON so that patches and replies stay faithful.
  Json doc = Json::object();
  std::optional<TimePoint> wakeAt;  // set by wake_up while the car is not online yet
  std::shared_ptr<Car> car;         // its side of signed commands, made on the first one
  // The car's last activity (a read of its state, a command, coming online), from which an idle
  // car with `sleep_after_ms` falls asleep.
  TimePoint activeAt = Clock::now();
};

struct Account {
  std::string email;
  std::string password;
  std::string region;              // empty: the default region
  std::vector<MfaFactor> factors;  // empty: no MFA
  bool mfaRequireCsrf = false;
  bool loginRequired = false;  // refresh grants refused, as after a password change
  // Every API request answers 403 "account disabled: EXCEEDED_LIMIT", as Tesla's does for an
  // account it has paused for exceeding its limits.
  bool exceededLimit = false;
  std::vector<Vehicle> vehicles;
  // Listed by /api/1/products after the vehicles, exactly as written (a string `id`, no
  // `vehicle_id`).
  std::vector<Json> energySites;
};

struct Token {
  std::string accessToken;
  std::string refreshToken;
  std::string account;                 // email
  std::string origin;                  // scenario, control, authorization_code, refresh_token
  std::optional<TimePoint> expiresAt;  // none: never expires
  bool refreshUsed = false;
  // Owner-API calls with it answer 403 "forbidden", as Tesla's service has for some tokens since
  // 2026-06.
  bool refused = false;
};

// A region whose sign-in service has a listening address of its own, as auth.tesla.cn is a host
// of its own.
struct RegionAddress {
  std::string name;
  std::string host = "127.0.0.1";
  int port = 0;     // 0: any free port
  std::string url;  // http://HOST:PORT once bound
};

// The proxy mode (sim/tesla/proxy_mode.h): the app's client id, its secret and the audience
// Fleet's token host accepts.
struct FleetProxy {
  bool on = false;
  std::string clientId = "corvane-fleet-app";
  std::string clientSecret = "corvane-fleet-secret";
  std::string audience = "https://fleet-api.prd.na.vn.cloud.tesla.com";
  // The regions ("na", "eu", "cn") where the app is registered; none: all of them. Fleet answers
  // 412 in a region where it is not.
  std::optional<std::vector<std::string>> registeredRegions;
  // False: no proxy runs here, and command/{name} is Fleet's own REST endpoint.
  bool signingProxy = true;
};

// Which service the owner API plays: the one of the seed era, or Tesla's as it answers in 2026
// (vehicle list only at /products, no data_request, no trunk_open).
enum class Era { seed, y2026 };

struct World {
  FleetProxy fleetProxy;
  Era era = Era::seed;
  std::int64_t tokenLifetime = 28800;
  std::vector<RegionAddress> regions;
  std::string mainUrl;  // http://HOST:PORT of the main address once bound
  std::vector<std::string> redirectUris;
  bool singleUseRefresh = false;
  // The service dropped remote start's password in 2021-11; seed-era scenarios may want it.
  bool remoteStartNeedsPassword = false;
  std::vector<Account> accounts;
  std::vector<Token> tokens;

  Account* findAccount(std::string_view email);
  // The listening address of a region's sign-in, or null when it has none (path prefix only).
  const RegionAddress* findRegion(std::string_view name) const;
  // The vehicle with `id` and the account holding it, or nulls.
  std::pair<Account*, Vehicle*> findVehicle(std::uint64_t id);
  const Token* findAccessToken(std::string_view accessToken, TimePoint now) const;  // unexpired
};

// Keys of a vehicle document that are not summary fields.
bool isSimulatorKey(std::string_view key);
bool isGroupKey(std::string_view key);

// The vehicle list entry: the summary fields in their order.
Json vehicleSummary(const Vehicle& v);
// The car's state as of `now`: a woken car comes online once its delay has passed, and an online
// car idle for its `sleep_after_ms` falls asleep.
void settleState(Vehicle& v, TimePoint now);
bool isOnline(const Vehicle& v);
// A read of the car's state or a command it carried out keeps it awake from `now` on.
void keepAwake(Vehicle& v, TimePoint now);
// Puts the car to sleep: its `sleep_state` ("asleep" unless "offline", as cars since 2024 list
// their sleep), and a wake under way is forgotten.
void fallAsleep(Vehicle& v);
// wake_up: an asleep car comes online after its `wake_delay_ms` (at once without one), unless it
// `never_wakes`; a wake already under way keeps its time.
void startWake(Vehicle& v, TimePoint now);

}  // namespace sim
