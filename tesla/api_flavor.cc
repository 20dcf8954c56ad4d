/*
 * Picks how requests are shaped: the owner flavor, or the Fleet one when fleet.on is set, signed
 * if there is a signer.
 */
#include "tesla/internal/api_flavor.h"

#include "tesla/internal/fleet_flavor.h"
#include "tesla/internal/owner_flavor.h"
#include "tesla/internal/signed_flavor.h"

namespace tesla {

base::Result<std::unique_ptr<ApiFlavor>> chooseApiFlavor(const AuthToken& token,
                                                         const Endpoints& endpoints,
                                                         const Settings& settings) {
  // With fleet.on false a signer has no effect.
  if (endpoints.fleet.on) {
    return endpoints.fleet.signer ? signedCommandFlavor(endpoints) : fleetApiFlavor(endpoints);
  }
  return ownerApiFlavor(token, endpoints, settings);
}

}  // namespace tesla
