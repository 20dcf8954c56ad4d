// Sleeping cars in the simulator: falling asleep when idle or right after a list, waking after a
// delay (or never), the limit on reads while a car wakes, and what the Fleet API would bill; on
// the owner API and through the proxy mode alike.
#include <gtest/gtest.h>

#include <thread>

#include "tests/sim/tesla/test_support.h"

namespace simtest {
namespace {

using namespace std::chrono_literals;

// The cars, by id and VIN: Dozy sleeps after 500 ms idle and wakes 300 ms after a wake_up; Relapse
// falls asleep (as "offline") right after the next list that shows it online; Stone never wakes;
// Busy takes ten minutes to wake and its reads are limited meanwhile.
constexpr const char* kCars = R"json(
     "vehicles": [
       {"id": 11, "vin": "5YJSA1CN5CFP00011", "display_name": "Dozy", "sleep_after_ms": 500,
        "wake_delay_ms": 300},
       {"id": 12, "vin": "5YJSA1CN5CFP00012", "display_name": "Relapse", "sleeps_after_list": 1,
        "sleep_state": "offline"},
       {"id": 13, "vin": "5YJSA1CN5CFP00013", "display_name": "Stone", "state": "offline",
        "never_wakes": true},
       {"id": 14, "vin": "5YJSA1CN5CFP00014", "display_name": "Busy", "state": "asleep",
        "wake_delay_ms": 600000, "limit_while_waking": 30}
     ]})json";

struct Mode {
  const char* name;
  bool fleet;
};

std::string scenario(bool fleet) {
  return std::string("{") + (fleet ? R"("fleet_proxy": {},)" : "") +
         R"("accounts": [{"email": "alice@example.com", "password": "pw",)" + kCars +
         R"(], "tokens": [{"account": "alice@example.com", "access_token": "live-token"}]})";
}

class SleepingCars : public ::testing::TestWithParam<Mode> {
 protected:
  harness::TeslaSim sim{harness::ScenarioText{scenario(GetParam().fleet)}};
  std::unique_ptr<httplib::Client> client = clientFor(sim);

  // Fleet addresses a car by VIN, the owner API by id.
  std::string car(int id) const {
    return "/api/1/vehicles/" +
           (GetParam().fleet ? "5YJSA1CN5CFP000" + std::to_string(id) : std::to_string(id));
  }
  std::string stateOf(int id) {
    auto r = apiGet(*client, car(id), "live-token");
    EXPECT_EQ(r->status, 200) << r->body;
    return parseJson(r->body)["response"].value("state", "");
  }
  std::string listedState(int id) {
    const Json list = parseJson(apiGet(*client, "/api/1/vehicles", "live-token")->body);
    for (const Json& v : list["response"]) {
      if (v["id"] == id) return v.value("state", "");
    }
    return "<not listed>";
  }
  int honk(int id) {
    return apiPost(*client, car(id) + "/command/honk_horn", "live-token", "{}")->status;
  }
  std::string wake(int id) {
    auto r = apiPost(*client, car(id) + "/wake_up", "live-token");
    EXPECT_EQ(r->status, 200) << r->body;
    return parseJson(r->body)["response"].value("state", "");
  }
  // What a sleeping car answers a command: 408, or the proxy's 500.
  int asleep() const { return GetParam().fleet ? 500 : 408; }
};

TEST_P(SleepingCars, AnIdleCarFallsAsleepAndWakesAfterItsDelay) {
  EXPECT_EQ(honk(11), 200);
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(listedState(11), "asleep");
  EXPECT_EQ(honk(11), asleep());
  EXPECT_EQ(wake(11), "asleep");  // on its way
  EXPECT_EQ(wake(11), "asleep");  // a second wake_up does not put the wake off
  EXPECT_EQ(stateOf(11), "asleep");
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(stateOf(11), "online");
  EXPECT_EQ(honk(11), 200);
  // Activity keeps it awake: a command every 250 ms, then idle again.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(honk(11), 200) << i;
  }
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(stateOf(11), "asleep");
}

TEST_P(SleepingCars, ACarListedOnlineMayBeAsleepByTheCommand) {
  EXPECT_EQ(listedState(12), "online");
  EXPECT_EQ(stateOf(12), "offline");  // the way cars since 2024 sleep
  EXPECT_EQ(honk(12), asleep());
  EXPECT_EQ(wake(12), "online");
  EXPECT_EQ(listedState(12), "online");  // once only
  EXPECT_EQ(honk(12), 200);
}

TEST_P(SleepingCars, ACarThatNeverWakes) {
  EXPECT_EQ(wake(13), "offline");
  EXPECT_EQ(stateOf(13), "offline");
  EXPECT_EQ(honk(13), asleep());
}

TEST_P(SleepingCars, ReadsOfAWakingCarAreLimited) {
  EXPECT_EQ(stateOf(14), "asleep");
  EXPECT_EQ(wake(14), "asleep");
  auto r = apiGet(*client, car(14), "live-token");
  EXPECT_EQ(r->status, 429);
  EXPECT_EQ(r->get_header_value("Retry-After"), "30");
  EXPECT_EQ(listedState(14), "asleep");  // the list is not limited
}

TEST_P(SleepingCars, TheRequestsSayWhatFleetBills) {
  const std::int64_t since = sim.lastSeq();
  (void)listedState(12);
  (void)stateOf(12);
  (void)honk(12);
  (void)wake(12);
  (void)honk(12);
  (void)apiGet(*client, car(12) + "/vehicle_data", "live-token");
  std::vector<std::string> got;
  for (const Json& r : sim.requests(since)) {
    got.push_back(std::to_string(r["status"].get<int>()) + " " +
                  (r["billed"].is_null() ? "free" : r["billed"].get<std::string>()));
  }
  const std::string failed = std::to_string(asleep()) + (GetParam().fleet ? " free" : " command");
  EXPECT_EQ(got, (std::vector<std::string>{"200 free", "200 free", failed, "200 wake",
                                           "200 command", "200 data"}));
}

TEST_P(SleepingCars, TheSleepKeysAreChecked) {
  const Json bad[] = {
      {{"sleep_state", "dozing"}},   {{"sleep_after_ms", -1}}, {{"sleeps_after_list", "1"}},
      {{"limit_while_waking", -30}}, {{"never_wakes", "yes"}},
  };
  for (const Json& patch : bad) {
    SCOPED_TRACE(patch.dump());
    EXPECT_EQ(control(*client, "/sim/vehicle", {{"id", 11}, {"patch", patch}})->status, 400);
  }
  // The simulator's keys stay out of what the API shows.
  auto r = apiGet(*client, car(14), "live-token");
  const Json shown = parseJson(r->body)["response"];
  for (const char* key : {"sleep_after_ms", "wake_delay_ms", "limit_while_waking"}) {
    EXPECT_FALSE(shown.contains(key)) << key;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, SleepingCars,
                         ::testing::Values(Mode{"owner", false}, Mode{"fleet", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace simtest
