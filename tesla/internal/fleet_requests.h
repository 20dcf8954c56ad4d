#pragma once
// The requests of Fleet mode (tesla/fleet.h): the VIN path, the token grant's shape, the reading
// of a 421 reply and the transport that follows it. Internal to tesla: its own sources and tests.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "tesla/fleet.h"
#include "tesla/http_transport.h"
#include "tesla/vehicle.h"

namespace tesla {

// Seventeen letters and digits, as every VIN is; nothing else goes into a path.
bool isVin(std::string_view text);

// "/api/1/vehicles/<VIN>", from the VIN of the listed record; fails when it holds none.
[[nodiscard]] base::Result<std::string> fleetVehiclePath(const TeslaVehicle& vehicle);

// An owner-API token grant reshaped for Fleet's token host: the app's client id instead of
// "ownerapi", no owner scope, and the audience. Sent as a form.
[[nodiscard]] nlohmann::ordered_json fleetGrant(const nlohmann::ordered_json& grant,
                                                const FleetApi& fleet);

// The base a 421 reply names ("user out of region, use base URL: https://…, see …"), in its JSON
// `error` or in a bare-text body; nothing when it names none.
std::optional<std::string> regionalBaseIn(const HttpResponse& reply);

// The text of a 412 to the vehicle list: the app is not registered in the account's region,
// named by its regional base (the one the reply names when it is one of Tesla's, else
// `regionalBase`), and what to do about it.
[[nodiscard]] std::string unregisteredRegionFailure(const HttpResponse& reply,
                                                    const std::string& regionalBase);

// Wraps the client's transport for Fleet mode. Requests under `apiBase` go to the regional base
// a 421 sent the process to, when one was learnt; a 421 naming one of Tesla's regional Fleet
// bases is followed once and learnt, one naming any other host fails without sending anything
// there. Commands sent to a signing proxy (an API base that is not one of Tesla's) stay on it:
// it signs them and finds the car's region itself; only a 421 it passes back is followed, for
// that request alone.
[[nodiscard]] std::unique_ptr<HttpTransport> fleetTransport(std::unique_ptr<HttpTransport> inner,
                                                            std::string apiBase,
                                                            std::shared_ptr<FleetRegions> regions);

}  // namespace tesla
