/*
 * Keeps, per API base and under one mutex, which newer addresses have been seen to work. learn
 * only ever turns a flag on, and known returns a copy, so callers read it without the lock.
 */
#include "tesla/routes.h"

namespace tesla {

Route Routes::known(std::string_view apiBase) const {
  std::lock_guard lock(mutex_);
  const auto it = known_.find(apiBase);
  return it == known_.end() ? Route{} : it->second;
}

void Routes::learn(std::string_view apiBase, Switch which) {
  std::lock_guard lock(mutex_);
  auto it = known_.find(apiBase);
  // A key string is built only for a base not seen before.
  if (it == known_.end()) it = known_.emplace(std::string(apiBase), Route{}).first;
  switch (which) {
    case Switch::productsList:
      it->second.productsList = true;
      break;
    case Switch::vehicleData:
      it->second.vehicleData = true;
      break;
    case Switch::actuateTrunk:
      it->second.actuateTrunk = true;
      break;
  }
}

}  // namespace tesla
