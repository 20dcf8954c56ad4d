#include "tesla/internal/signed_flavor.h"

#include <optional>

#include "tesla/app_domain.h"
#include "tesla/internal/fleet_flavor.h"
#include "tesla/internal/owner_errors.h"
#include "tesla/internal/rest_requests.h"
#include "tesla/vcp/command.h"
#include "tesla/vcp/fleet_body.h"
#include "tesla/vcp/signer.h"

namespace tesla {

namespace {

// The command as the protocol carries it; none for a trunk other than front or rear.
std::optional<vcp::Command> signedForm(const Command& command) {
  std::string_view which;
  float driver = 0;
  float passenger = 0;
  if (const auto* trunk = std::get_if<command::OpenTrunk>(&command)) which = trunk->which;
  if (const auto* temps = std::get_if<command::SetTemps>(&command)) {
    driver = static_cast<float>(temps->driverCelsius);
    passenger = static_cast<float>(temps->passengerCelsius);
  }
  return vcp::commandForRestName(restName(command), which, driver, passenger);
}

// What the HTTP status of a signed_command reply means, when it is not a 200.
base::Error signedCommandFailure(const HttpResponse& reply) {
  if (reply.status == 503) {
    return {statusText(reply) + ": the car is asleep or offline (the bot does not wake it)",
            base::Cause::carAsleep};
  }
  // 408 says the same, and 401, 403, 429 and the rest mean what they mean for any request.
  return ownerError(reply);
}

// Fleet's flavor with its commands signed here; every other call stays Fleet's.
class SignedFlavor final : public FleetFlavor {
 public:
  SignedFlavor(std::string apiBase, FleetApi fleet, std::shared_ptr<vcp::Signer> signer,
               std::string appDomain)
      : FleetFlavor(std::move(apiBase), std::move(fleet)),
        signer_(std::move(signer)),
        appDomain_(std::move(appDomain)) {}

  base::Result<> sendCommand(ApiSession& api, const TeslaVehicle& vehicle,
                             const Command& command) override {
    const std::string name(restName(command));
    const std::optional<vcp::Command> signedCommand = signedForm(command);
    if (!signedCommand) return base::fail("signed command " + name + ": no such trunk");
    auto at = vehicleUrl(vehicle);
    if (!at) return std::unexpected(at.error());
    const std::string url = *at + "/signed_command";

    // The HTTP failure, kept as it is: the signer passes it on, and it is told as any request's.
    std::optional<base::Error> httpFailure;
    bool withoutProtocol = false;
    const vcp::Transport transport = [&](std::string_view,
                                         std::string_view message) -> base::Result<std::string> {
      auto reply =
          api.send({.method = "POST", .url = url, .body = vcp::signedCommandBody(message)});
      if (!reply) {
        httpFailure = reply.error();
      } else if (reply->status == 200) {
        return vcp::signedCommandAnswer(reply->body);
      } else {
        withoutProtocol = reply->status == 422;
        httpFailure = signedCommandFailure(*reply);
      }
      return std::unexpected(*httpFailure);
    };
    auto outcome = signer_->send(vehicle.vin, *signedCommand, transport);
    // An older Model S or X takes Fleet's REST commands as it always has.
    if (withoutProtocol) return FleetFlavor::sendCommand(api, vehicle, command);
    if (!outcome) {
      if (httpFailure) return std::unexpected(*httpFailure);
      return base::failWithin("signed command " + name + ": ", outcome.error());
    }
    return verdict(name, *outcome);
  }

 private:
  base::Result<> verdict(const std::string& name, const vcp::Outcome& outcome) const {
    switch (outcome.kind) {
      case vcp::Outcome::Kind::done:
        return {};
      case vcp::Outcome::Kind::refused:
        // A car that gives no reason still did not run it.
        if (outcome.reason.empty()) {
          return base::fail(base::Cause::carRefused, "signed command " + name + ": refused");
        }
        return std::unexpected(commandRefusalError(outcome.reason));
      case vcp::Outcome::Kind::notPaired:
        return base::fail("signed command " + name + ": " + outcome.text() +
                          "; its owner pairs it by opening " + pairingLink(appDomain_) +
                          " in the Tesla app, near the car");
      case vcp::Outcome::Kind::busy:
      case vcp::Outcome::Kind::fault:
        break;
    }
    return base::fail("signed command " + name + ": " + outcome.text());
  }

  std::shared_ptr<vcp::Signer> signer_;
  std::string appDomain_;
};

}  // namespace

base::Result<std::unique_ptr<ApiFlavor>> signedCommandFlavor(const Endpoints& endpoints) {
  if (!endpoints.fleet.signer) return base::fail("signed commands need the app's key");
  if (!isAppDomain(endpoints.fleet.appDomain)) {
    return base::fail("signed commands need the app's domain, for the pairing link");
  }
  if (auto checked = checkFleetEndpoints(endpoints); !checked) {
    return std::unexpected(checked.error());
  }
  return std::make_unique<SignedFlavor>(endpoints.apiBase, endpoints.fleet, endpoints.fleet.signer,
                                        endpoints.fleet.appDomain);
}

}  // namespace tesla
