#include "tesla/internal/owner_flavor.h"

#include "base/json_text.h"
#include "tesla/internal/rest_requests.h"
#include "tesla/internal/token_request.h"
#include "tesla/routes.h"
#include "tesla/sign_in_redirect.h"
#include "tesla/url.h"

namespace tesla {

namespace {

class OwnerFlavor final : public ApiFlavor {
 public:
  OwnerFlavor(std::string apiBase, std::string tokenUrl, std::shared_ptr<Routes> routes,
              bool stateFromVehicleData)
      : apiBase_(std::move(apiBase)),
        tokenUrl_(std::move(tokenUrl)),
        routes_(std::move(routes)),
        stateFromVehicleData_(stateFromVehicleData) {}

  std::unique_ptr<HttpTransport> carry(std::unique_ptr<HttpTransport> inner) override {
    return inner;
  }

  base::Result<AuthToken> renew(HttpTransport& transport, const std::string& refreshToken,
                                const Settings& settings) override {
    return requestToken(transport, tokenUrl_, refreshGrant(refreshToken), settings);
  }

  base::Result<std::string> vehicleUrl(const TeslaVehicle& vehicle) const override {
    return apiBase_ + "/api/1/vehicles/" + std::to_string(vehicle.id);
  }

  base::Result<std::vector<TeslaVehicle>> vehicles(ApiSession& api) override {
    const std::string products = apiBase_ + "/api/1/products";
    if (route().productsList) return readVehicleList(api.send({.url = products}), true);
    auto reply = api.send({.url = apiBase_ + "/api/1/vehicles"});
    if (!reply || reply->status != 412) return readVehicleList(reply, false);
    // Tesla's service lists an owner's cars only among the products since 2024-01; the 412 tells.
    auto listed = readVehicleList(api.send({.url = products}), true);
    if (listed) routes_->learn(apiBase_, Routes::Switch::productsList);
    return listed;
  }

  base::Result<std::vector<nlohmann::json>> stateGroups(
      ApiSession& api, const TeslaVehicle& vehicle,
      const std::vector<std::string>& groups) override {
    auto at = vehicleUrl(vehicle);
    if (!at) return std::unexpected(at.error());
    const bool rollup = stateFromVehicleData_ || route().vehicleData;
    if (!rollup) {
      auto reply = api.send({.url = *at + "/data_request/" + groups.at(0)});
      if (!reply) return std::unexpected(reply.error());
      if (reply->status != 404) {
        auto response = stateResponse(*reply, groups[0]);
        if (!response) return std::unexpected(response.error());
        return std::vector<nlohmann::json>{std::move(*response)};
      }
      // Tesla's service has answered every data_request with 404 since 2023-04; the groups come
      // from the vehicle_data rollup, all that are asked for in one request.
    }
    auto parts = vehicleDataGroups(api, *at, groups);
    if (parts && !rollup) routes_->learn(apiBase_, Routes::Switch::vehicleData);
    return parts;
  }

  base::Result<> sendCommand(ApiSession& api, const TeslaVehicle& vehicle,
                             const Command& command) override {
    if (const auto* trunk = std::get_if<command::OpenTrunk>(&command)) {
      return openTrunk(api, vehicle, trunk->which);
    }
    nlohmann::json body;
    Fields query;
    if (const auto* temps = std::get_if<command::SetTemps>(&command)) {
      // Both as texts, as the owner API has always taken them; keys sort as the API lists them.
      body = {{"driver_temp", std::to_string(temps->driverCelsius)},
              {"passenger_temp", std::to_string(temps->passengerCelsius)}};
    } else if (const auto* start = std::get_if<command::RemoteStart>(&command)) {
      query = {{"password", start->password}};
    }
    const std::string_view name = restName(command);
    return commandOutcome(name, postCommand(api, vehicle, name, body, query),
                          CommandReply::checkResult);
  }

  base::Result<HttpResponse> postCommand(ApiSession& api, const TeslaVehicle& vehicle,
                                         std::string_view name, const nlohmann::json& body,
                                         const Fields& query) override {
    auto at = vehicleUrl(vehicle);
    if (!at) return std::unexpected(at.error());
    return tesla::postCommand(api, *at, name, body.is_null() ? std::string() : base::jsonText(body),
                              query);
  }

 private:
  Route route() const { return routes_->known(apiBase_); }

  // trunk_open as the service always took it, and actuate_trunk where trunk_open has turned out
  // unknown (Tesla's service of today knows only actuate_trunk). Its reply is read as
  // trunk_open's always was: the status alone.
  base::Result<> openTrunk(ApiSession& api, const TeslaVehicle& vehicle, const std::string& which) {
    const nlohmann::json body = {{"which_trunk", which}};
    if (route().actuateTrunk) {
      return commandOutcome("actuate_trunk", postCommand(api, vehicle, "actuate_trunk", body, {}),
                            CommandReply::statusOnly);
    }
    auto reply = postCommand(api, vehicle, "trunk_open", body, {});
    if (!reply || !unknownCommand(*reply)) {
      return commandOutcome("trunk_open", reply, CommandReply::statusOnly);
    }
    reply = postCommand(api, vehicle, "actuate_trunk", body, {});
    if (reply && reply->status == 200) routes_->learn(apiBase_, Routes::Switch::actuateTrunk);
    return commandOutcome("actuate_trunk", reply, CommandReply::statusOnly);
  }

  std::string apiBase_;
  std::string tokenUrl_;
  std::shared_ptr<Routes> routes_;  // never null
  bool stateFromVehicleData_;
};

// Where the owner API's tokens are renewed, as ownerApiFlavor describes it.
base::Result<std::string> ownerTokenUrl(const AuthToken& token, const Endpoints& endpoints,
                                        const Settings& settings) {
  if (!settings.tokenUrl.empty()) return settings.tokenUrl;
  if (token.Issuer.empty()) return endpoints.authBase + "/oauth2/v3/token";
  // A stored token names the service that issued it; any member can write the store, so it must
  // be one of Tesla's sign-in hosts, as for the sign-in itself.
  const std::string issuer = withoutTrailingSlash(token.Issuer);
  if (!isSignInHost(issuer, endpoints.authBase)) {
    auto parts = splitUrl(issuer);
    return base::fail("the stored token names an issuer outside Tesla's sign-in: " +
                      (parts ? parts->host : std::string("(unreadable)")));
  }
  return tokenUrlOfIssuer(issuer);
}

}  // namespace

base::Result<std::unique_ptr<ApiFlavor>> ownerApiFlavor(const AuthToken& token,
                                                        const Endpoints& endpoints,
                                                        const Settings& settings) {
  auto tokenUrl = ownerTokenUrl(token, endpoints, settings);
  if (!tokenUrl) return std::unexpected(tokenUrl.error());
  return std::make_unique<OwnerFlavor>(
      endpoints.apiBase, std::move(*tokenUrl),
      settings.routes ? settings.routes : std::make_shared<Routes>(),
      settings.stateFromVehicleData);
}

}  // namespace tesla
