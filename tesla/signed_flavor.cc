#include "tesla/internal/signed_flavor.h"

#include <optional>
#include <variant>

#include "tesla/app_domain.h"
#include "tesla/internal/fleet_flavor.h"
#include "tesla/internal/owner_errors.h"
#include "tesla/internal/rest_requests.h"
#include "tesla/vcp/command.h"
#include "tesla/vcp/fleet_body.h"
#include "tesla/vcp/signer.h"

namespace tesla {

namespace {

// The command as the protocol carries it; none for a trunk other than front or rear. One overload
// per kind, so a new kind does not build until it has its signed form.
struct SignedForms {
  using Signed = std::optional<vcp::Command>;
  static Signed plain(vcp::CommandKind kind) { return vcp::Command{.kind = kind}; }

  Signed operator()(const command::HonkHorn&) const { return plain(vcp::CommandKind::honkHorn); }
  Signed operator()(const command::FlashLights&) const {
    return plain(vcp::CommandKind::flashLights);
  }
  Signed operator()(const command::DoorLock&) const { return plain(vcp::CommandKind::lock); }
  Signed operator()(const command::DoorUnlock&) const { return plain(vcp::CommandKind::unlock); }
  Signed operator()(const command::OpenTrunk& trunk) const {
    if (trunk.which == "front") return plain(vcp::CommandKind::openFrontTrunk);
    if (trunk.which == "rear") return plain(vcp::CommandKind::actuateRearTrunk);
    return std::nullopt;
  }
  Signed operator()(const command::ChargeStart&) const {
    return plain(vcp::CommandKind::chargeStart);
  }
  Signed operator()(const command::ChargeStop&) const {
    return plain(vcp::CommandKind::chargeStop);
  }
  Signed operator()(const command::ClimateOn&) const { return plain(vcp::CommandKind::climateOn); }
  Signed operator()(const command::ClimateOff&) const {
    return plain(vcp::CommandKind::climateOff);
  }
  Signed operator()(const command::SetTemps& temps) const {
    return vcp::Command{.kind = vcp::CommandKind::setTemperatures,
                        .driverCelsius = static_cast<float>(temps.driverCelsius),
                        .passengerCelsius = static_cast<float>(temps.passengerCelsius)};
  }
  Signed operator()(const command::RemoteStart&) const {
    return plain(vcp::CommandKind::remoteStart);
  }
};

std::optional<vcp::Command> signedForm(const Command& command) {
  return std::visit(SignedForms{}, command);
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
