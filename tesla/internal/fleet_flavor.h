#pragma once
// The Fleet API's flavor (tesla/internal/api_flavor.h), reached directly or through Tesla's
// command-signing proxy (tesla/fleet.h). Internal to tesla.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "tesla/fleet.h"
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

// What fleetApiFlavor checks of the endpoints before it builds one.
[[nodiscard]] base::Result<> checkFleetEndpoints(const Endpoints& endpoints);

// fleetApiFlavor's flavor, the base of a flavor that sends commands another way and keeps every
// other call Fleet's (signedCommandFlavor).
class FleetFlavor : public ApiFlavor {
 public:
  FleetFlavor(std::string apiBase, FleetApi fleet);

  std::unique_ptr<HttpTransport> carry(std::unique_ptr<HttpTransport> inner) override;
  base::Result<AuthToken> renew(HttpTransport& transport, const std::string& refreshToken,
                                const Settings& settings) override;
  base::Result<std::string> vehicleUrl(const TeslaVehicle& vehicle) const override;
  base::Result<std::vector<TeslaVehicle>> vehicles(ApiSession& api) override;
  base::Result<std::vector<nlohmann::json>> stateGroups(
      ApiSession& api, const TeslaVehicle& vehicle,
      const std::vector<std::string>& groups) override;
  base::Result<> sendCommand(ApiSession& api, const TeslaVehicle& vehicle,
                             const Command& command) override;
  base::Result<HttpResponse> postCommand(ApiSession& api, const TeslaVehicle& vehicle,
                                         std::string_view name, const nlohmann::json& body,
                                         const Fields& query) override;

 private:
  // The regional base the list went to: where a 421 sent the process, the configured base when it
  // is one of Tesla's, else (a signing proxy) the audience the proxy forwards to.
  std::string regionalBase() const;

  std::string apiBase_;
  FleetApi fleet_;
};

}  // namespace tesla
