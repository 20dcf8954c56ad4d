#include "tesla/internal/fleet_flavor.h"

#include "base/json_text.h"
#include "tesla/internal/fleet_requests.h"
#include "tesla/internal/rest_requests.h"
#include "tesla/internal/token_request.h"
#include "tesla/url.h"

namespace tesla {

FleetFlavor::FleetFlavor(std::string apiBase, FleetApi fleet)
    : apiBase_(std::move(apiBase)), fleet_(std::move(fleet)) {
  // The transport and the failure texts must see the same remembered regions.
  if (!fleet_.regions) fleet_.regions = std::make_shared<FleetRegions>();
}

std::unique_ptr<HttpTransport> FleetFlavor::carry(std::unique_ptr<HttpTransport> inner) {
  return fleetTransport(std::move(inner), apiBase_, fleet_.regions);
}

// Fleet tokens are renewed at Fleet's token host, whatever issued them.
base::Result<AuthToken> FleetFlavor::renew(HttpTransport& transport,
                                           const std::string& refreshToken,
                                           const Settings& settings) {
  return requestToken(transport, fleet_.tokenUrl, fleetGrant(refreshGrant(refreshToken), fleet_),
                      settings, GrantBody::form);
}

base::Result<std::string> FleetFlavor::vehicleUrl(const TeslaVehicle& vehicle) const {
  auto path = fleetVehiclePath(vehicle);
  if (!path) return std::unexpected(path.error());
  return apiBase_ + *path;
}

base::Result<std::vector<TeslaVehicle>> FleetFlavor::vehicles(ApiSession& api) {
  auto reply = api.send({.url = apiBase_ + "/api/1/vehicles"});
  if (reply && reply->status == 412) {
    return base::fail(unregisteredRegionFailure(*reply, regionalBase()));
  }
  return readVehicleList(reply, false);
}

// Fleet has no data_request: the groups come from vehicle_data.
base::Result<std::vector<nlohmann::json>> FleetFlavor::stateGroups(
    ApiSession& api, const TeslaVehicle& vehicle, const std::vector<std::string>& groups) {
  auto at = vehicleUrl(vehicle);
  if (!at) return std::unexpected(at.error());
  return vehicleDataGroups(api, *at, groups);
}

base::Result<> FleetFlavor::sendCommand(ApiSession& api, const TeslaVehicle& vehicle,
                                        const Command& command) {
  nlohmann::json body;
  CommandReply check = CommandReply::checkResult;
  if (const auto* trunk = std::get_if<command::OpenTrunk>(&command)) {
    // actuate_trunk at once: the signing proxy refuses trunk_open. Read as trunk_open's reply
    // always was, for its status alone.
    body = {{"which_trunk", trunk->which}};
    check = CommandReply::statusOnly;
  } else if (const auto* temps = std::get_if<command::SetTemps>(&command)) {
    // The proxy refuses temperatures written as texts.
    body = {{"driver_temp", temps->driverCelsius}, {"passenger_temp", temps->passengerCelsius}};
  }
  // Remote start goes without the password: Fleet ignores it, and the proxy may log whole
  // addresses.
  const std::string_view name = restName(command);
  return commandOutcome(name, postCommand(api, vehicle, name, body, {}), check);
}

base::Result<HttpResponse> FleetFlavor::postCommand(ApiSession& api, const TeslaVehicle& vehicle,
                                                    std::string_view name,
                                                    const nlohmann::json& body,
                                                    const Fields& query) {
  auto at = vehicleUrl(vehicle);
  if (!at) return std::unexpected(at.error());
  // The signing proxy reads every command body as JSON.
  return tesla::postCommand(api, *at, name, body.is_null() ? "{}" : base::jsonText(body), query);
}

std::string FleetFlavor::regionalBase() const {
  if (auto learnt = fleet_.regions->baseFor(apiBase_)) return *learnt;
  return isFleetRegionalBase(apiBase_) ? apiBase_ : fleet_.audience;
}

base::Result<> checkFleetEndpoints(const Endpoints& endpoints) {
  if (auto checked = checkSecureUrl(endpoints.fleet.tokenUrl); !checked) {
    return base::fail("Tesla token endpoint: " + checked.error().message);
  }
  return {};
}

base::Result<std::unique_ptr<ApiFlavor>> fleetApiFlavor(const Endpoints& endpoints) {
  if (auto checked = checkFleetEndpoints(endpoints); !checked) {
    return std::unexpected(checked.error());
  }
  return std::make_unique<FleetFlavor>(endpoints.apiBase, endpoints.fleet);
}

}  // namespace tesla
