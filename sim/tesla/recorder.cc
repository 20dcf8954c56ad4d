#include "sim/tesla/recorder.h"

#include <httplib.h>

#include "base/json_text.h"
#include "sim/tesla/http_text.h"

namespace sim {

base::Result<> Recorder::openLog(const std::string& path) {
  if (path.empty()) return {};
  log_.open(path, std::ios::app);
  if (!log_) return base::fail("cannot open the requests log " + path);
  return {};
}

std::int64_t Recorder::begin(const httplib::Request& req, TimePoint now) {
  std::string query;
  if (auto q = req.target.find('?'); q != std::string::npos) query = req.target.substr(q + 1);
  Json params = Json::object();
  for (const auto& [name, value] : parseUrlEncoded(query)) params[name] = value;
  Json headers = Json::object();
  for (const auto& [name, value] : req.headers) {
    // httplib adds these itself; they were not sent.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    headers[name] = value;
  }
  Json r = Json::object();
  r["seq"] = nextSeq_;
  r["time"] = utcTimeText(now);
  r["time_ms"] =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  r["method"] = req.method;
  r["path"] = req.path;
  r["query"] = query;
  r["params"] = std::move(params);
  r["headers"] = std::move(headers);
  r["body"] = req.body;
  r["status"] = nullptr;
  r["billed"] = nullptr;
  records_.push_back(std::move(r));
  return nextSeq_++;
}

namespace {

// What the Fleet API bills a request as: "wake", "command" or "data" (a read of the car's state),
// for every answer below 500 to a request with an account behind it; null for what is free (the
// vehicle list, the single-vehicle read, sign-in).
Json billedAs(const std::string& method, std::string_view path, int status) {
  constexpr std::string_view kVehicles = "/api/1/vehicles/";
  if (status <= 0 || status >= 500 || status == 401 || !path.starts_with(kVehicles)) return nullptr;
  if (method == "POST" && path.ends_with("/wake_up")) return "wake";
  if (method == "POST" &&
      (path.find("/command/") != std::string_view::npos || path.ends_with("/signed_command"))) {
    return "command";
  }
  if (method == "GET" &&
      (path.ends_with("/vehicle_data") || path.find("/data_request/") != std::string_view::npos)) {
    return "data";
  }
  return nullptr;
}

}  // namespace

void Recorder::finish(std::int64_t seq, int status, const Json& note) {
  for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
    if ((*it)["seq"].get<std::int64_t>() != seq) continue;
    (*it)["status"] = status;
    (*it)["billed"] =
        billedAs((*it)["method"].get<std::string>(), (*it)["path"].get<std::string>(), status);
    for (const auto& [key, value] : note.items()) (*it)[key] = value;
    if (log_.is_open()) {
      // Bodies are whatever clients sent; base::jsonText replaces bad UTF-8.
      log_ << base::jsonText(*it) << '\n';
      log_.flush();
    }
    return;
  }
}

void Recorder::reset() {
  // nextSeq_ is not reset, so numbers given out earlier stay unique.
  std::erase_if(records_, [](const Json& r) { return !r["status"].is_null(); });
}

Json Recorder::since(std::int64_t seq) const {
  Json list = Json::array();
  for (const auto& r : records_) {
    // Strictly greater: since(0) returns all records, since(3) starts at 4.
    if (r["seq"].get<std::int64_t>() > seq) list.push_back(r);
  }
  return list;
}

}  // namespace sim
