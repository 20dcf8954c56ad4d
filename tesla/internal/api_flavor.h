#pragma once
// The way a client talks to Tesla, chosen once when it is built: everything that differs between
// the owner API and the Fleet API sits behind ApiFlavor, so that the client's calls are written
// once. A flavor shapes requests (a vehicle by id or by VIN, which command name and body, a token
// grant as JSON or as a form) and knows which fallbacks its API needs; the client supplies the
// token, the headers and the transport (ApiSession).
//
// Another way of sending commands is one more flavor: it implements sendCommand (a signed
// command, say, POST …/signed_command with a message built from the Command), and inherits every
// other call from the flavor it builds on (FleetFlavor, tesla/internal/fleet_flavor.h), whose
// reads stay REST. chooseApiFlavor is the one place that picks a flavor.
// Internal to tesla: its own sources and tests.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "tesla/auth_token.h"
#include "tesla/command.h"
#include "tesla/http_transport.h"
#include "tesla/settings.h"
#include "tesla/vehicle.h"

namespace tesla {

// The client's side of a request, as a flavor sees it.
class ApiSession {
 public:
  virtual ~ApiSession() = default;
  // The request with the client's token (renewed first when needed) and headers, through the
  // client's transport.
  [[nodiscard]] virtual base::Result<HttpResponse> send(HttpRequest request) = 0;
};

class ApiFlavor {
 public:
  virtual ~ApiFlavor() = default;

  // The transport every request of the client goes through, made once from the one it was
  // given: that one itself, or one wrapped around it (Fleet's follows region redirects).
  [[nodiscard]] virtual std::unique_ptr<HttpTransport> carry(
      std::unique_ptr<HttpTransport> inner) = 0;
  // One renewal with `refreshToken` at this API's token endpoint, in the grant's form it takes.
  [[nodiscard]] virtual base::Result<AuthToken> renew(HttpTransport& transport,
                                                      const std::string& refreshToken,
                                                      const Settings& settings) = 0;

  // The vehicle's address, "<API base>/api/1/vehicles/<id or VIN>", to which the reads, wake_up
  // and the commands append their paths. Fails when the vehicle lacks what this API needs.
  [[nodiscard]] virtual base::Result<std::string> vehicleUrl(const TeslaVehicle& vehicle) const = 0;
  // The account's vehicles, in order.
  [[nodiscard]] virtual base::Result<std::vector<TeslaVehicle>> vehicles(ApiSession& api) = 0;
  // The parts of a state reply for `groups` (plain names, at least one), as
  // OwnerApi::stateGroups describes them (tesla/internal/owner_api.h).
  [[nodiscard]] virtual base::Result<std::vector<nlohmann::json>> stateGroups(
      ApiSession& api, const TeslaVehicle& vehicle, const std::vector<std::string>& groups) = 0;

  // Sends the command and reads its reply: success, or a failure whose text says what Tesla
  // answered (tesla/internal/owner_errors.h).
  [[nodiscard]] virtual base::Result<> sendCommand(ApiSession& api, const TeslaVehicle& vehicle,
                                                   const Command& command) = 0;
  // Any REST command by name (a plain word), `body` written as this API takes a command's body
  // (null: none) and `query` escaped; the reply is not read.
  [[nodiscard]] virtual base::Result<HttpResponse> postCommand(ApiSession& api,
                                                               const TeslaVehicle& vehicle,
                                                               std::string_view name,
                                                               const nlohmann::json& body,
                                                               const Fields& query) = 0;
};

// The flavor `endpoints` ask for: with endpoints.fleet.on, Fleet's with the commands signed here
// when endpoints.fleet.signer is set (tesla/internal/signed_flavor.h), else Fleet's own; the owner
// API's otherwise.
// Endpoints come without trailing slashes. Fails as the flavor's own factory does.
[[nodiscard]] base::Result<std::unique_ptr<ApiFlavor>> chooseApiFlavor(const AuthToken& token,
                                                                       const Endpoints& endpoints,
                                                                       const Settings& settings);

}  // namespace tesla
