/*
 * Binds a token, a transport and an API flavor into one client. Each fromToken form checks its
 * input and ends in the last one, which builds the State that the methods share. Commands pass
 * through toCar, where a hook may wrap them, and then to the flavor; the vehicle list goes to the
 * flavor directly, and the vehicle record and wake-up to State::send. State::send first renews the
 * token if it must, then sets the headers and hands the request to the transport.
 */
#include "tesla/client.h"

#include <algorithm>

#include "tesla/curl_transport.h"
#include "tesla/internal/api_flavor.h"
#include "tesla/internal/client_state.h"
#include "tesla/internal/owner_api.h"
#include "tesla/internal/records.h"
#include "tesla/internal/rest_requests.h"
#include "tesla/url.h"

namespace tesla {

TeslaClient::TeslaClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because destroying the unique_ptr needs the full State, which the public header
// only declares.
TeslaClient::TeslaClient(TeslaClient&&) noexcept = default;
TeslaClient& TeslaClient::operator=(TeslaClient&&) noexcept = default;
TeslaClient::~TeslaClient() = default;

base::Result<TeslaClient> TeslaClient::fromToken(std::optional<AuthToken> token,
                                                 Endpoints endpoints, Settings settings) {
  // Tested before the endpoints, so that with both wrong the missing token is the one reported.
  if (!token) return base::fail("an OAuth2 token must be provided");
  auto checked = CheckedEndpoints::check(std::move(endpoints));
  if (!checked) return std::unexpected(checked.error());
  auto transport = makeCurlTransport(clientCurlOptions(settings, checked->endpoints()));
  if (!transport) return std::unexpected(transport.error());
  return fromToken(std::move(token), *checked, std::move(settings), std::move(*transport));
}

base::Result<TeslaClient> TeslaClient::fromToken(std::optional<AuthToken> token,
                                                 Endpoints endpoints, Settings settings,
                                                 std::unique_ptr<HttpTransport> transport) {
  if (!token) return base::fail("an OAuth2 token must be provided");
  auto checked = CheckedEndpoints::check(std::move(endpoints));
  if (!checked) return std::unexpected(checked.error());
  return fromToken(std::move(token), *checked, std::move(settings), std::move(transport));
}

base::Result<TeslaClient> TeslaClient::fromToken(std::optional<AuthToken> token,
                                                 const CheckedEndpoints& checked, Settings settings,
                                                 std::unique_ptr<HttpTransport> transport) {
  if (!token) return base::fail("an OAuth2 token must be provided");
  // An empty tokenUrl is accepted as it is; only a given one has to pass the check.
  if (!settings.tokenUrl.empty()) {
    if (auto secure = checkSecureUrl(settings.tokenUrl); !secure) {
      return base::fail("Tesla token endpoint: " + secure.error().message);
    }
  }
  if (!transport) return base::fail("no HTTP transport given");
  Endpoints endpoints = checked.endpoints();
  // Trimmed before the flavor is chosen, so that the flavor is built from the trimmed addresses.
  endpoints.authBase = withoutTrailingSlash(std::move(endpoints.authBase));
  endpoints.apiBase = withoutTrailingSlash(std::move(endpoints.apiBase));
  // Must run while the token and settings still hold their values, since both are moved into the
  // state below.
  auto flavor = chooseApiFlavor(*token, endpoints, settings);
  if (!flavor) return std::unexpected(flavor.error());
  auto state = std::make_unique<State>();
  state->token = std::move(*token);
  // The flavor takes the transport and gives back the one the client will use. This comes before
  // the next line, which leaves *flavor null.
  state->transport = (*flavor)->carry(std::move(transport));
  state->flavor = std::move(*flavor);
  state->settings = std::move(settings);
  return TeslaClient(std::move(state));
}

namespace {

// Renews the access token when it is missing or within the margin of its expiry, through the
// hook when there is one.
base::Result<> ensureFresh(AuthToken& token, HttpTransport& transport, ApiFlavor& flavor,
                           const Settings& settings) {
  const bool missing = token.AccessToken.empty();
  // A zero expiry never counts as expiring. With a margin of 60 seconds, a token that expires at
  // 12:01:00 is due from 12:00:00 on, that moment included.
  const bool expiring =
      !token.Expiry.isZero() &&
      token.Expiry <= base::WallTime::now().plus(std::chrono::nanoseconds(settings.renewMargin));
  if (!missing && !expiring) return {};
  if (token.RefreshToken.empty()) {
    return base::fail(missing ? "there is no Tesla access token and no refresh token to get one"
                              : "the Tesla access token has expired and there is no refresh "
                                "token to renew it");
  }
  // Works on the token it is handed, not on the client's own, so a hook may renew from another
  // one; hence the second look at the refresh token. It captures by reference and is valid only
  // during this call, so a hook must not keep it.
  const RenewToken renew = [&](const AuthToken& from) -> base::Result<AuthToken> {
    if (from.RefreshToken.empty()) return base::fail("there is no refresh token to renew with");
    auto renewed = flavor.renew(transport, from.RefreshToken, settings);
    if (!renewed) {
      return base::failWithin("renewing the Tesla access token: ", renewed.error());
    }
    // A reply without a refresh token leaves the old one in use.
    if (renewed->RefreshToken.empty()) renewed->RefreshToken = from.RefreshToken;
    // The issuer comes from the old token, whatever the renewal gave, so the next renewal still
    // knows which service issued it.
    renewed->Issuer = from.Issuer;
    return renewed;
  };
  // The hook decides whether renew runs at all, and the token it returns becomes the client's. On
  // a failure the client's token stays as it was.
  auto renewed = settings.onRenewal ? settings.onRenewal(token, renew) : renew(token);
  if (!renewed) return std::unexpected(renewed.error());
  token = std::move(*renewed);
  return {};
}

}  // namespace

base::Result<HttpResponse> TeslaClient::State::send(HttpRequest request) {
  if (auto fresh = ensureFresh(token, *transport, *flavor, settings); !fresh) {
    return std::unexpected(fresh.error());
  }
  // Replaces all headers the caller may have set. It has to follow ensureFresh, or the old access
  // token would be sent.
  request.headers = {{"Authorization", "Bearer " + token.AccessToken},
                     {"Accept", "application/json"},
                     {"Content-Type", "application/json"},
                     {"User-Agent", settings.userAgent}};
  return sendBounded(*transport, request);
}

// Gives a copy. A renewal made here is kept in the state, so later requests use it too.
base::Result<AuthToken> TeslaClient::token() {
  auto& s = *state_;
  if (auto fresh = ensureFresh(s.token, *s.transport, *s.flavor, s.settings); !fresh) {
    return std::unexpected(fresh.error());
  }
  return s.token;
}

void TeslaClient::onRenewal(RenewalHook hook) {
  // ensureFresh reads the hook from the settings each time, so a change counts from the next
  // renewal.
  state_->settings.onRenewal = std::move(hook);
}

base::Result<std::vector<TeslaVehicle>> TeslaClient::vehicles() {
  return state_->flavor->vehicles(*state_);
}

base::Result<TeslaVehicle> TeslaClient::vehicle(const TeslaVehicle& v) {
  auto at = state_->flavor->vehicleUrl(v);
  if (!at) return std::unexpected(at.error());
  return readVehicleRecord(state_->send({.url = *at}));
}

// Like vehicle, this skips toCar, so a car-request hook can call either one without being entered
// again.
base::Result<TeslaVehicle> TeslaClient::wakeUp(const TeslaVehicle& v) {
  auto at = state_->flavor->vehicleUrl(v);
  if (!at) return std::unexpected(at.error());
  return readVehicleRecord(state_->send({.method = "POST", .url = *at + "/wake_up"}));
}

void TeslaClient::onCarRequest(CarRequestHook hook) {
  state_->carRequests = std::move(hook);
}

// The hook may run `send` several times or not at all, so `send` must bear repetition. It must not
// be kept after the return: sendCommand's lambda refers to its caller's arguments.
base::Result<> TeslaClient::toCar(const TeslaVehicle& v, const CarRequest& send) {
  if (!state_->carRequests) return send();
  // A copy: the hook may be replaced while it runs.
  const CarRequestHook hook = state_->carRequests;
  return hook(*this, v, send);
}

namespace {

// Passes a failed response on without calling the converter; T follows from the converter's type.
template <class T>
base::Result<std::optional<T>> typed(
    base::Result<nlohmann::json> response,
    base::Result<std::optional<T>> (*from)(const nlohmann::json&)) {
  if (!response) return std::unexpected(response.error());
  return from(*response);
}

}  // namespace

base::Result<std::optional<ChargeState>> TeslaClient::chargeState(const TeslaVehicle& vehicle) {
  return typed(OwnerApi::dataRequest(*this, vehicle, "charge_state"), chargeStateFromJson);
}

base::Result<std::optional<ClimateState>> TeslaClient::climateState(const TeslaVehicle& vehicle) {
  return typed(OwnerApi::dataRequest(*this, vehicle, "climate_state"), climateStateFromJson);
}

base::Result<std::optional<GuiSettings>> TeslaClient::guiSettings(const TeslaVehicle& vehicle) {
  return typed(OwnerApi::dataRequest(*this, vehicle, "gui_settings"), guiSettingsFromJson);
}

TeslaClient::GuiAndClimate TeslaClient::guiAndClimate(const TeslaVehicle& vehicle) {
  // Climate starts as a failure, so the early returns below need to set only gui.
  GuiAndClimate out{.gui = std::nullopt, .climate = base::fail("the climate state was not read")};
  auto parts = OwnerApi::stateGroups(*this, vehicle, {"gui_settings", "climate_state"});
  if (!parts) {
    out.gui = std::unexpected(parts.error());
    return out;
  }
  // Parts come in the order asked for, GUI settings first. A single part means the climate group
  // was not brought along, and climateState then sends a request of its own.
  out.gui = guiSettingsFromJson(parts->front());
  if (!out.gui || !*out.gui) return out;
  // One data_request answers one group; vehicle_data has brought both.
  out.climate = parts->size() > 1 ? climateStateFromJson(parts->at(1)) : climateState(vehicle);
  return out;
}

base::Result<> TeslaClient::sendCommand(const TeslaVehicle& v, const Command& command) {
  return toCar(v, [&] { return state_->flavor->sendCommand(*state_, v, command); });
}

// This and the methods below only name a command. Each goes through sendCommand, so the
// car-request hook covers them all.
base::Result<> TeslaClient::honkHorn(const TeslaVehicle& v) {
  return sendCommand(v, command::HonkHorn{});
}
base::Result<> TeslaClient::flashLights(const TeslaVehicle& v) {
  return sendCommand(v, command::FlashLights{});
}
base::Result<> TeslaClient::doorLock(const TeslaVehicle& v) {
  return sendCommand(v, command::DoorLock{});
}
base::Result<> TeslaClient::doorUnlock(const TeslaVehicle& v) {
  return sendCommand(v, command::DoorUnlock{});
}
base::Result<> TeslaClient::chargeStart(const TeslaVehicle& v) {
  return sendCommand(v, command::ChargeStart{});
}
base::Result<> TeslaClient::chargeStop(const TeslaVehicle& v) {
  return sendCommand(v, command::ChargeStop{});
}
base::Result<> TeslaClient::climateOn(const TeslaVehicle& v) {
  return sendCommand(v, command::ClimateOn{});
}
base::Result<> TeslaClient::climateOff(const TeslaVehicle& v) {
  return sendCommand(v, command::ClimateOff{});
}
// The name is copied into the command, which owns its text, and is not checked here.
base::Result<> TeslaClient::openTrunk(const TeslaVehicle& v, std::string_view whichTrunk) {
  return sendCommand(v, command::OpenTrunk{.which = std::string(whichTrunk)});
}
base::Result<> TeslaClient::setTemps(const TeslaVehicle& v, std::int64_t driverCelsius,
                                     std::int64_t passengerCelsius) {
  // Both values share a type, so naming the fields guards against a swap: 21 and 19 give the
  // driver 21 and the passenger 19. No range is applied here.
  return sendCommand(
      v, command::SetTemps{.driverCelsius = driverCelsius, .passengerCelsius = passengerCelsius});
}
base::Result<> TeslaClient::remoteStartDrive(const TeslaVehicle& v, std::string_view password) {
  return sendCommand(v, command::RemoteStart{.password = std::string(password)});
}

}  // namespace tesla
