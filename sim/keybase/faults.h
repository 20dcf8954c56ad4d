#pragma once
// Injected failures: finding the fault for an operation and using up one of its firings.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sim/keybase/home.h"
#include "sim/keybase/state.h"

namespace sim {

// Operation names accepted by `sim fault add --op`.
bool isFaultOperation(std::string_view op);

// The first fault for `op` whose team, if it names one, is `team` (compared as team names).
const Fault* findFault(const State& state, std::string_view op, std::string_view team);

// Uses up one firing of the matching fault in a state the caller holds under the lock (and saves
// afterwards); returns the fault as it fired.
std::optional<Fault> takeFault(State& state, std::string_view op, std::string_view team);

// Uses up one firing of the matching fault, under the lock, and returns it as it fired; nothing
// when `snapshot` (a state read without the lock) shows no such fault, so the common path costs
// no extra locked round.
base::Result<std::optional<Fault>> fireFault(const Home& home, const State& snapshot,
                                             std::string_view op, std::string_view team);

void sleepSeconds(double seconds);

}  // namespace sim
