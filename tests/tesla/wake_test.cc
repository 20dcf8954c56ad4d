// The calls behind waking a car: the car's state from the list, the single-vehicle read and
// wake_up on both APIs, and the hook every request to the car goes through.
#include <gtest/gtest.h>

#include "fake_transport.h"
#include "fixtures.h"
#include "tesla/client.h"
#include "tokens.h"

namespace tesla {
namespace {

const std::string kApi = "https://api.test";
const std::string kVin = "5YJSA1CN5CFP01657";

AuthToken validToken() {
  return tokenForAnHour("access-1", "refresh-1");
}

TeslaVehicle car() {
  return TeslaVehicle{.id = 12345678901234567u, .vin = kVin, .display_name = "Nikola 2.0"};
}

class Waking : public testing::Test {
 protected:
  TeslaClient client(bool fleet = false) {
    Endpoints e{.authBase = "https://auth.test", .apiBase = kApi};
    e.fleet.on = fleet;
    e.fleet.clientId = "family-app";
    auto c = TeslaClient::fromToken(validToken(), e, {}, std::make_unique<FakeTransport>(log_));
    EXPECT_TRUE(c.has_value()) << c.error().message;
    return std::move(*c);
  }
  // Every request answered by `by` for its method and path.
  void answer(std::function<HttpResponse(const std::string& request)> by) {
    log_->answer = [by = std::move(by)](const HttpRequest& r) -> base::Result<HttpResponse> {
      return by(r.method + " " + r.url.substr(kApi.size()));
    };
  }
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const HttpRequest& r : std::exchange(log_->requests, {})) {
      out.push_back(r.method + " " + r.url.substr(kApi.size()) + (r.body.empty() ? "" : " body"));
    }
    return out;
  }

  std::shared_ptr<FakeLog> log_ = std::make_shared<FakeLog>();
};

TEST_F(Waking, TheListTellsEachCarsState) {
  std::string list = fixture("vehicles.json");
  answer([&](const std::string&) { return reply(200, list); });
  auto c = client();
  auto listed = c.vehicles();
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(listed->at(0).state, "online");
  for (const std::string state : {"asleep", "offline"}) {
    list = R"({"response":[{"id":1,"vin":"V","state":")" + state + R"("}]})";
    EXPECT_EQ(c.vehicles()->at(0).state, state);
  }
  // A state of another type costs nothing but the state.
  list = R"({"response":[{"id":1,"vin":"V","state":7}]})";
  EXPECT_EQ(c.vehicles()->at(0).state, "");
}

TEST_F(Waking, WakeUpAndTheVehicleReadByIdOrByVin) {
  answer([](const std::string& request) {
    return reply(200, fixture(request.starts_with("POST") ? "wake_up.json" : "vehicle.json"));
  });
  for (const bool fleet : {false, true}) {
    SCOPED_TRACE(fleet ? "fleet" : "owner");
    auto c = client(fleet);
    const std::string at = "/api/1/vehicles/" + (fleet ? kVin : "12345678901234567");
    auto woke = c.wakeUp(car());
    ASSERT_TRUE(woke) << woke.error().message;
    EXPECT_EQ(woke->state, "online");
    EXPECT_EQ(woke->display_name, "Nikola 2.0");
    auto seen = c.vehicle(car());
    ASSERT_TRUE(seen) << seen.error().message;
    EXPECT_EQ(seen->state, "online");
    // Nothing in the body, and neither goes through the hook of the requests to the car.
    EXPECT_EQ(sent(), (std::vector<std::string>{"POST " + at + "/wake_up", "GET " + at}));
  }
}

TEST_F(Waking, TheirFailuresSayWhatTheyMean) {
  const struct Case {
    HttpResponse reply;
    std::string message;
    base::Cause cause;
    std::string detail;
  } cases[] = {
      {[] {
         HttpResponse r = reply(429, "", "Too Many Requests");
         r.headers = {{"Retry-After", "30"}};
         return r;
       }(),
       "429 Too Many Requests: Tesla limits the requests; Retry-After: 30",
       base::Cause::rateLimited, "30"},
      {reply(401, fixture("error_401.json")),
       R"(401 Unauthorized; Tesla said: "invalid bearer token")", base::Cause::linkRefused, ""},
      {reply(200, R"({"response":null})"), "unexpected vehicle reply: no response object",
       base::Cause::unknown, ""},
      {reply(200, "<html>"), "unexpected vehicle reply: no response object", base::Cause::unknown,
       ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message);
    answer([&](const std::string&) { return k.reply; });
    auto c = client();
    for (const auto& got : {c.wakeUp(car()), c.vehicle(car())}) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, k.message);
      EXPECT_EQ(got.error().cause, k.cause);
      EXPECT_EQ(got.error().detail, k.detail);
    }
  }
}

TEST_F(Waking, EveryRequestToTheCarGoesThroughTheHook) {
  answer([](const std::string& request) {
    if (request.find("/command/") != std::string::npos)
      return reply(200, fixture("command_ok.json"));
    if (request.find("vehicle_data") != std::string::npos) {
      return reply(200, fixture("vehicle_data.json"));
    }
    if (request.find("/data_request/") != std::string::npos) return reply(404, "{}");
    return reply(200, fixture(request.ends_with("/vehicles") ? "vehicles.json" : "vehicle.json"));
  });
  auto c = client();
  int calls = 0;
  c.onCarRequest([&](TeslaClient& same, const TeslaVehicle& v, const CarRequest& send) {
    ++calls;
    EXPECT_EQ(v.vin, kVin);
    EXPECT_TRUE(same.vehicle(v));  // the client may be used inside, without the hook
    return send();
  });
  ASSERT_TRUE(c.vehicles());
  ASSERT_TRUE(c.wakeUp(car()));
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(c.honkHorn(car()));
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(c.chargeState(car()));  // a data_request, then vehicle_data: one request to the car
  EXPECT_EQ(calls, 2);
  auto both = c.guiAndClimate(car());
  ASSERT_TRUE(both.gui && both.climate);
  EXPECT_EQ(calls, 3);

  // What the hook answers is the call's outcome; the read keeps what its last send read.
  (void)sent();
  c.onCarRequest([](TeslaClient&, const TeslaVehicle&, const CarRequest& send) {
    (void)send();
    return send();
  });
  auto charge = c.chargeState(car());
  ASSERT_TRUE(charge && *charge);
  EXPECT_EQ(sent().size(), 2u);
  c.onCarRequest([](TeslaClient&, const TeslaVehicle&, const CarRequest&) -> base::Result<> {
    return base::fail(base::Cause::carAsleep, "the car did not wake");
  });
  EXPECT_EQ(c.flashLights(car()).error().message, "the car did not wake");
  EXPECT_EQ(c.climateState(car()).error().cause, base::Cause::carAsleep);
  EXPECT_EQ(sent(), std::vector<std::string>{});
  c.onCarRequest({});
  EXPECT_TRUE(c.flashLights(car()));
}

}  // namespace
}  // namespace tesla
