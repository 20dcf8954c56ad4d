#pragma once
// The record of every request made to the simulated services, for tests to inspect.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "base/result.h"
#include "sim/tesla/json.h"
#include "sim/tesla/world.h"

namespace httplib {
struct Request;
}

namespace sim {

class Recorder {
 public:
  // Appends each finished record as a JSON line to `path` (none when empty).
  base::Result<> openLog(const std::string& path);
  std::int64_t begin(const httplib::Request& req, TimePoint now);
  // `note`'s keys are added to the record.
  void finish(std::int64_t seq, int status, const Json& note = Json::object());
  // Forgets the answered requests; one still being answered stays until it is.
  void reset();
  Json since(std::int64_t seq) const;

 private:
  std::vector<Json> records_;
  std::int64_t nextSeq_ = 1;
  std::ofstream log_;
};

}  // namespace sim
