#pragma once
// The owner API's flavor (tesla/internal/api_flavor.h). Internal to tesla.
#include <memory>

#include "base/result.h"
#include "tesla/internal/api_flavor.h"

namespace tesla {

// The owner API: vehicles by id, command bodies as JSON (none for a command without parameters),
// set_temps with its temperatures as texts, remote start with the password in the query, and
// token grants as JSON. Where Tesla's service has moved an address the flavor asks the old one
// first, falls back on the reply that says it is gone and notes that in settings.routes (shared
// by every client given the same one): the list at /api/1/products after a 412, the state groups
// from vehicle_data after a 404 (at once with settings.stateFromVehicleData), the trunk by
// actuate_trunk once trunk_open has turned out unknown.
//
// Renewals go to settings.tokenUrl when it is set, else to the token endpoint of the token's
// issuer (tokenUrlOfIssuer), which must be one of Tesla's sign-in hosts (isSignInHost; a client
// is not built otherwise), else to authBase's /oauth2/v3/token.
[[nodiscard]] base::Result<std::unique_ptr<ApiFlavor>> ownerApiFlavor(const AuthToken& token,
                                                                      const Endpoints& endpoints,
                                                                      const Settings& settings);

}  // namespace tesla
