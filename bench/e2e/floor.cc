#include "bench/e2e/floor.h"

#include <memory>
#include <optional>

#include "api_requests.h"
#include "bench/e2e/http.h"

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

Floor::Floor(const KeybaseHome& home, std::string teslaUrl, std::string accessToken,
             std::string team)
    : home_(home),
      teslaUrl_(std::move(teslaUrl)),
      accessToken_(std::move(accessToken)),
      team_(std::move(team)) {}

bool Floor::perform(const Plan& plan, const std::string& conv,
                    const std::vector<std::string>& replies) const {
  // One HTTP handle for the command, made when the store has been read, as the bot makes its
  // client; its connection carries every request of the command.
  std::unique_ptr<HttpSession> http;
  std::size_t sent = 0;
  for (const Step& step : plan.steps) {
    switch (step.kind) {
      case Step::Kind::KvGet: {
        const RunResult r = run({"keybase", "kvstore", "api"}, home_.env(),
                                keybase::requests::kvGet(team_, "corvane", step.what));
        if (r.status != 0) return false;
        break;
      }
      case Step::Kind::Send: {
        if (sent >= replies.size()) return false;
        const RunResult r = run({"keybase", "chat", "api"}, home_.env(),
                                keybase::requests::send(conv, replies[sent++]));
        if (r.status != 0) return false;
        break;
      }
      case Step::Kind::HttpGet:
      case Step::Kind::HttpPost: {
        if (!http) http = std::make_unique<HttpSession>(teslaUrl_, accessToken_);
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
