#include "bench/e2e/floor.h"

#include <memory>
#include <optional>

#include "keybase/internal/api_requests.h"
#include "run_command.h"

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
  // The delayed form sends one reply before the whole honk sequence, so it has 1 + 3 + 2 = 6
  // steps. Two of them are sends, which matches the 2 that ends its plan.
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

Floor::Floor(Kind kind, os::Environment env, std::string teslaUrl, std::string caFile,
             std::string accessToken, std::string team)
    : kind_(kind),
      env_(std::move(env)),
      teslaUrl_(std::move(teslaUrl)),
      caFile_(std::move(caFile)),
      accessToken_(std::move(accessToken)),
      team_(std::move(team)) {}

namespace {

using nlohmann::json;

// The "result" of a reply, or null.
json resultOf(const std::string& reply, std::optional<std::int64_t> id = std::nullopt) {
  json j = json::parse(reply, nullptr, false);
  if (!j.is_object()) return nullptr;
  if (id) {
    const auto got = j.find("id");
    if (got == j.end() || !got->is_number_integer() || got->get<std::int64_t>() != *id)
      return nullptr;
  }
  const auto result = j.find("result");
  if (result == j.end() || !result->is_object()) return nullptr;
  return std::move(*result);
}

// A string member, or "".
std::string text(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The owner API's "response", or null when the reply is not one.
json responseOf(const HttpReply& reply) {
  if (reply.status != 200) return nullptr;
  json j = json::parse(reply.body, nullptr, false);
  if (!j.is_object()) return nullptr;
  const auto response = j.find("response");
  if (response == j.end() || response->is_null()) return nullptr;
  return std::move(*response);
}

}  // namespace

json Floor::request(const std::string& area, const std::string& text) {
  if (kind_ == Kind::Seed) {
    const auto run = harness::run({"keybase", area, "api"}, text, std::chrono::minutes(5), &env_);
    if (run.status != 0) return nullptr;
    return resultOf(run.out);
  }
  std::optional<os::KeptProcess>& kept = area == "chat" ? chat_ : kvstore_;
  if (!kept) {
    auto started = os::KeptProcess::start({"keybase", area, "api"}, &env_);
    if (!started) return nullptr;
    kept.emplace(std::move(*started));
  }
  const std::int64_t id = ++lastId_;
  const auto answer = kept->exchange(keybase::requests::numbered(id, text) + "\n",
                                     os::KeptProcess::Clock::now() + std::chrono::seconds(30));
  if (answer.kind != os::KeptProcess::Answer::Kind::Line) {
    kept.reset();
    return nullptr;
  }
  return resultOf(answer.line, id);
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
  std::string car;  // the vehicle's path, from the list
  for (const Step& step : plan.steps) {
    switch (step.kind) {
      case Step::Kind::KvGet: {
        const json entry =
            request("kvstore", keybase::requests::kvGet(team_, "corvane", step.what));
        if (entry.is_null() || text(entry, "teamName") != team_ ||
            text(entry, "entryKey") != step.what)
          return false;
        // The stored value is the token's own JSON.
        const json token = json::parse(text(entry, "entryValue"), nullptr, false);
        if (!token.is_object() || text(token, "access_token") != accessToken_) return false;
        break;
      }
      case Step::Kind::Send:
        if (sent >= replies.size()) return false;
        if (request("chat", keybase::requests::send(conv, replies[sent++])).is_null()) return false;
        break;
      case Step::Kind::HttpGet:
      case Step::Kind::HttpPost: {
        if (!http) {
          std::unique_ptr<HttpSession>& slot = kind_ == Kind::Minimum ? http_ : own;
          if (!slot) slot = std::make_unique<HttpSession>(teslaUrl_, accessToken_, caFile_);
          http = slot.get();
        }
        if (step.perform) {
          if (!step.perform(*http)) return false;
          break;
        }
        const HttpReply reply = step.kind == Step::Kind::HttpGet ? http->get(step.what)
                                                                 : http->post(step.what, step.body);
        const json response = responseOf(reply);
        if (response.is_null()) return false;
        // The vehicle list gives the car's id, which the later paths carry.
        if (step.what == "/api/1/vehicles") {
          if (!response.is_array() || response.empty() || !response[0].is_object()) return false;
          const auto id = response[0].find("id");
          if (id == response[0].end() || !id->is_number_unsigned()) return false;
          car = "/api/1/vehicles/" + std::to_string(id->get<std::uint64_t>()) + "/";
        } else if (!response.is_object() || car.empty() || !step.what.starts_with(car)) {
          return false;
        }
        break;
      }
    }
  }
  return true;
}

}  // namespace bench
