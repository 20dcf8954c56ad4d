/*
 * Checks fault descriptions, keeps them in the order they were added and hands out the first one
 * that matches a request. Parsing settles the rules that matching relies on, such as a count being
 * positive or absent. The JSON written for a fault uses the same field names and null conventions
 * that the parser accepts.
 */
#include "sim/tesla/faults.h"

namespace sim {

base::Result<Fault> parseFault(const Json& e) {
  if (!e.is_object()) return base::fail("a fault must be a JSON object");
  Fault f;
  // A missing key keeps the default already in the fault, but null is an error here, unlike for
  // the integer fields, where it means absent.
  auto str = [&](const char* key, std::string& out) -> base::Result<> {
    auto it = e.find(key);
    if (it == e.end()) return {};
    if (!it->is_string()) return base::fail(std::string("\"") + key + "\" must be a string");
    out = it->get<std::string>();
    return {};
  };
  auto integer = [&](const char* key) -> base::Result<std::optional<std::int64_t>> {
    auto it = e.find(key);
    if (it == e.end() || it->is_null()) return std::optional<std::int64_t>{};
    // Unsigned values beyond the signed maximum are refused, since converting them would turn them
    // negative.
    if (!it->is_number_integer() ||
        (it->is_number_unsigned() &&
         it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
      return base::fail(std::string("\"") + key + "\" must be an integer");
    }
    return std::optional<std::int64_t>(it->get<std::int64_t>());
  };
  if (auto r = str("method", f.method); !r) return std::unexpected(r.error());
  if (auto r = str("path", f.path); !r) return std::unexpected(r.error());
  if (auto r = str("content_type", f.contentType); !r) return std::unexpected(r.error());
  if (f.path.empty()) return base::fail("a fault needs a \"path\"");
  if (f.path.back() == '*') {
    f.prefix = true;
    f.path.pop_back();
  }
  if (auto it = e.find("body"); it != e.end() && !it->is_null()) {
    // A JSON body may be given as JSON itself rather than as a string holding it.
    f.body = it->is_string() ? it->get<std::string>() : it->dump();
  }
  if (auto it = e.find("headers"); it != e.end() && !it->is_null()) {
    if (!it->is_object()) return base::fail("\"headers\" must be an object");
    for (const auto& [name, value] : it->items()) {
      if (!value.is_string()) return base::fail("header values must be strings");
    }
    f.headers = *it;
  }
  if (auto it = e.find("drop"); it != e.end() && !it->is_null()) {
    if (!it->is_boolean()) return base::fail("\"drop\" must be true or false");
    f.drop = it->get<bool>();
  }
  auto status = integer("status");
  auto delay = integer("delay_ms");
  auto times = integer("times");
  if (!status || !delay || !times) {
    return std::unexpected(!status ? status.error() : !delay ? delay.error() : times.error());
  }
  // The range is checked on the 64-bit value, before narrowing to int could alter it.
  if (*status && (**status < 100 || **status > 999)) return base::fail("\"status\" out of range");
  if (*status) f.status = static_cast<int>(**status);
  f.delayMs = delay->value_or(0);
  if (f.delayMs < 0) return base::fail("\"delay_ms\" is negative");
  // A count of 0 would step to -1 in take, miss the test for zero and keep the fault alive, so it
  // is refused here.
  if (*times && **times <= 0) return base::fail("\"times\" must be positive");
  f.remaining = *times;
  if (f.drop && f.status) return base::fail("a fault that drops the connection has no \"status\"");
  // A fault must have some effect; an explicit delay of 0 counts as none.
  if (!f.status && f.delayMs == 0 && !f.drop) {
    return base::fail("a fault needs a \"status\", a \"delay_ms\" or \"drop\"");
  }
  return f;
}

Json faultJson(const Fault& f) {
  Json j = Json::object();
  j["id"] = f.id;
  j["method"] = f.method;
  j["path"] = f.prefix ? f.path + "*" : f.path;
  j["status"] = f.status ? Json(*f.status) : Json(nullptr);
  j["body"] = f.body;
  j["content_type"] = f.contentType;
  j["headers"] = f.headers;
  j["delay_ms"] = f.delayMs;
  j["drop"] = f.drop;
  j["times"] = f.remaining ? Json(*f.remaining) : Json(nullptr);
  return j;
}

// Ids start at 1 and are not reused, because clearing the list leaves the counter alone.
std::int64_t FaultList::add(Fault f) {
  f.id = nextId_++;
  faults_.push_back(std::move(f));
  return faults_.back().id;
}

std::optional<Fault> FaultList::take(const std::string& method, const std::string& path) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    bool methodOk = it->method.empty() || it->method == method;
    bool pathOk = it->prefix ? path.starts_with(it->path) : path == it->path;
    if (!methodOk || !pathOk) continue;
    // Copied before the count drops, since erasing the entry would leave the iterator invalid.
    // With a count of 2 the fault is returned twice, and the second hit removes it; without a
    // count it stays. The copy still shows the count from before this hit.
    Fault hit = *it;
    if (it->remaining && --*it->remaining == 0) faults_.erase(it);
    return hit;
  }
  return std::nullopt;
}

Json FaultList::toJson() const {
  Json list = Json::array();
  for (const auto& f : faults_) list.push_back(faultJson(f));
  return list;
}

}  // namespace sim
