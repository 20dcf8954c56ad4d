#pragma once
// The Fleet API's flavor (tesla/internal/api_flavor.h), reached directly or through Tesla's
// command-signing proxy (tesla/fleet.h). Internal to tesla.
#include <memory>

#include "base/result.h"
#include "tesla/internal/api_flavor.h"

namespace tesla {

// The Fleet API: vehicles by VIN, every command body a JSON object ("{}" for a command without
// parameters), set_temps with numbers, the trunk by actuate_trunk at once, remote start without
// the password, the state groups from vehicle_data, and renewals at endpoints.fleet.tokenUrl with
// the app's client id and audience, sent as a form. Its transport follows 421 region redirects
// (fleetTransport). A 412 on the vehicle list means the app is not registered in the account's
// region, and fails saying so: the owner API's /api/1/products is no answer here. Fails when
// endpoints.fleet.tokenUrl is not https or loopback http.
[[nodiscard]] base::Result<std::unique_ptr<ApiFlavor>> fleetApiFlavor(const Endpoints& endpoints);

}  // namespace tesla
