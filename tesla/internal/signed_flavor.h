#pragma once
// The Fleet API with the commands signed here (tesla/vcp/signer.h) instead of by a proxy: a
// flavor (tesla/internal/api_flavor.h) whose sendCommand is a signed message to
// POST …/api/1/vehicles/{VIN}/signed_command, and whose every other call is Fleet's own
// (fleetApiFlavor). Internal to tesla.
#include <memory>

#include "base/result.h"
#include "tesla/internal/api_flavor.h"

namespace tesla {

// Needs endpoints.fleet.signer and endpoints.fleet.appDomain; fails as fleetApiFlavor does.
//
// sendCommand signs the command through the shared signer (its sessions, one per car and domain,
// serve every client) and reads the car's answer: done succeeds; a refusal fails with
// base::Cause::carRefused and the car's reason as its text and detail, as a REST refusal does; a
// key the car does not know fails naming the pairing link; a busy car or another fault fails
// with the fault's name. The HTTP status around the answer: 408 and 503 fail with
// base::Cause::carAsleep, 422 (a car without the protocol, an older Model S or X) sends the
// command as Fleet's REST command instead, 421 is followed as Fleet's transport follows it, any
// other failure reads as ownerError. No error text holds a key or a message's bytes.
[[nodiscard]] base::Result<std::unique_ptr<ApiFlavor>> signedCommandFlavor(
    const Endpoints& endpoints);

}  // namespace tesla
