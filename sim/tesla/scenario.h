#pragma once
// Reading the scenario file, and the same checks for the control interface's patches.
#include <string_view>

#include "base/result.h"
#include "sim/tesla/world.h"

namespace sim {

base::Result<World> parseScenario(std::string_view text, TimePoint now);

// A scenario's account entry (its vehicles included, each over the sample groups).
base::Result<Account> parseAccount(const Json& entry);
// A scenario's vehicle entry. With `withSamples`, each data group is merged over Tesla's sample
// (unless the entry says "defaults": false); without, the groups are taken as written.
base::Result<Vehicle> parseVehicle(const Json& entry, bool withSamples);
// A token entry; `expires_in` counts from `now`. The account must exist in `world`.
base::Result<Token> parseToken(const Json& entry, TimePoint now, World& world);

// An account as an entry again, without its vehicles: the base a patch applies to.
Json accountEntry(const Account& a);

}  // namespace sim
