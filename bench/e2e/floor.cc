#include "bench/e2e/floor.h"

#include <memory>
#include <optional>

#include "child.h"
#include "keybase/internal/api_requests.h"

namespace bench {

std::vector<Plan> plans(const std::string& vehicleId) {
  using K = Step::Kind;
  const std::string car = "/api/1/vehicles/" + vehicleId;
  // The store is read twice before any request: once to see that the team is linked, once for
  // the token itself.
  const std::vector<Step> linked = {
      {K::KvGet, "authtok"}, {K::KvGet, "authtok"}, {K::HttpGet, "/api/1/vehicles"}};
  auto with = [&](std::vector<Step> tail) {
    std::vector<Step> all = linked;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  std::vector<Step> honk = with({{K::HttpPost, car + "/command/honk_horn"}, {K::Send, ""}});
  std::vector<Step> later = {{K::Send, ""}};
  later.insert(later.end(), honk.begin(), honk.end());
  return {
      {"honk", "honk", honk, 1},
      {"list", "list", with({{K::Send, ""}}), 1},
      {"charge", "charge", with({{K::HttpGet, car + "/data_request/charge_state"}, {K::Send, ""}}),
       1},
      // 70 °F, the first car's units, is 21 °C: set, then the climate is turned on, then read.
      {"climate 70", "climate 70",
       with({{K::HttpGet, car + "/data_request/gui_settings"},
             {K::HttpPost, car + "/command/set_temps",
              R"({"driver_temp":"21","passenger_temp":"21"})"},
             {K::HttpPost, car + "/command/auto_conditioning_start"},
             {K::HttpGet, car + "/data_request/climate_state"},
             {K::Send, ""}}),
       1},
      {"in 0 honk", "in 0 honk", later, 2},
  };
}

Floor::Floor(Kind kind, const KeybaseHome& home, const TeslaSim& tesla, std::string accessToken,
             std::string team)
    : kind_(kind),
      home_(home),
      tesla_(tesla),
      accessToken_(std::move(accessToken)),
      team_(std::move(team)) {}

bool Floor::request(const std::string& area, const std::string& text) {
  if (kind_ == Kind::Seed) {
    return harness::run({"keybase", area, "api"}, text, std::chrono::minutes(5), &home_.env())
               .status == 0;
  }
  std::optional<os::KeptProcess>& kept = area == "chat" ? chat_ : kvstore_;
  if (!kept) {
    auto started = os::KeptProcess::start({"keybase", area, "api"}, &home_.env());
    if (!started) return false;
    kept.emplace(std::move(*started));
  }
  const auto answer =
      kept->exchange(text + "\n", os::KeptProcess::Clock::now() + std::chrono::seconds(30));
  if (answer.kind != os::KeptProcess::Answer::Kind::Line) {
    kept.reset();
    return false;
  }
  return answer.line.find("\"result\"") != std::string::npos;
}

bool Floor::perform(const Plan& plan, const std::string& conv,
                    const std::vector<std::string>& replies) {
  std::unique_lock<std::mutex> lock;
  if (kind_ == Kind::Minimum) lock = std::unique_lock(mutex_);
  // The seed makes one HTTP handle for the command, when the store has been read, as it made
  // its client; its connection carries every request of the command. The minimum keeps one.
  std::unique_ptr<HttpSession> own;
  HttpSession* http = nullptr;
  std::size_t sent = 0;
  for (const Step& step : plan.steps) {
    switch (step.kind) {
      case Step::Kind::KvGet:
        if (!request("kvstore", keybase::requests::kvGet(team_, "corvane", step.what)))
          return false;
        break;
      case Step::Kind::Send:
        if (sent >= replies.size()) return false;
        if (!request("chat", keybase::requests::send(conv, replies[sent++]))) return false;
        break;
      case Step::Kind::HttpGet:
      case Step::Kind::HttpPost: {
        if (!http) {
          std::unique_ptr<HttpSession>& slot = kind_ == Kind::Minimum ? http_ : own;
          if (!slot)
            slot = std::make_unique<HttpSession>(tesla_.url(), accessToken_, tesla_.caFile());
          http = slot.get();
        }
        if (step.perform) {
          if (!step.perform(*http)) return false;
          break;
        }
        const HttpReply reply = step.kind == Step::Kind::HttpGet ? http->get(step.what)
                                                                 : http->post(step.what, step.body);
        if (reply.status != 200) return false;
        break;
      }
    }
  }
  return true;
}

}  // namespace bench
