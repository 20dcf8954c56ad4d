#pragma once
// Where an owner API answers, as its replies have shown. Tesla's service moved the vehicle list to
// /api/1/products (GET /api/1/vehicles answers 412), the state groups to vehicle_data (every
// data_request answers 404) and the trunk to actuate_trunk, while older services still answer the
// first addresses. A client tries the first address, falls back on those replies, and notes the
// switch here, so that later requests to the same API base go straight to where it answered.
// One Routes is shared by every client of a process (the bot hands the same one to each); it is
// safe to use from any thread.
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace tesla {

// What is known of one API base; all false for a base that has shown nothing.
struct Route {
  bool productsList = false;  // the vehicle list lives at /api/1/products
  bool vehicleData = false;   // state groups come from vehicle_data?endpoints=…
  bool actuateTrunk = false;  // the trunk opens with actuate_trunk; trunk_open is unknown
};

class Routes {
 public:
  enum class Switch { productsList, vehicleData, actuateTrunk };

  [[nodiscard]] Route known(std::string_view apiBase) const;
  void learn(std::string_view apiBase, Switch which);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Route, std::less<>> known_;
};

}  // namespace tesla
