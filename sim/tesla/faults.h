#pragma once
// Faults the control interface arms: answer a path with a given status and body, or late, or
// close the connection once the request is read, with no answer at all.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "sim/tesla/json.h"

namespace sim {

struct Fault {
  std::int64_t id = 0;
  std::string method;  // empty: any
  std::string path;    // exact, or a prefix when `prefix`
  bool prefix = false;
  std::optional<int> status;  // none: only the delay, then the normal answer
  std::string body;
  std::string contentType = "application/json; charset=utf-8";
  Json headers = Json::object();
  std::int64_t delayMs = 0;
  // Close the connection after reading the request (after the delay), before any byte of a reply:
  // a kept connection that dies under a request. The request is recorded, but not carried out.
  bool drop = false;
  std::optional<std::int64_t> remaining;  // none: for ever
};

base::Result<Fault> parseFault(const Json& entry);
Json faultJson(const Fault& f);

class FaultList {
 public:
  std::int64_t add(Fault f);
  void clear() { faults_.clear(); }
  // The first fault matching the request, used up by one when it has a count.
  std::optional<Fault> take(const std::string& method, const std::string& path);
  Json toJson() const;

 private:
  std::vector<Fault> faults_;
  std::int64_t nextId_ = 1;
};

}  // namespace sim
