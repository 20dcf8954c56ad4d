/*
 * Turns calls on a linked Tesla account into HTTP requests and reads the replies into typed
 * results. fromToken settles the token address and the transport once; after that, API requests go
 * through OwnerApi::send, which renews the access token first when needed. State reads pass
 * through stateGroups, and commands through post and commandOutcome. When the service shows that
 * an older route is gone and its replacement works, the client records this in Routes under the
 * API base, so later calls go straight to the replacement.
 */
#include "tesla/client.h"

#include <algorithm>

#include "base/json_text.h"
#include "tesla/curl_transport.h"
#include "tesla/internal/fleet_requests.h"
#include "tesla/internal/owner_api.h"
#include "tesla/internal/records.h"
#include "tesla/internal/token_request.h"
#include "tesla/sign_in_redirect.h"
#include "tesla/url.h"

namespace tesla {

// What a client holds between calls. Renewal replaces token in place, while tokenUrl stays as
// fromToken chose it. The routes may be shared through Settings, so a route learned by one client
// also serves others that hold the same Routes.
struct TeslaClient::State {
  AuthToken token;
  Endpoints endpoints;
  Settings settings;
  std::string tokenUrl;
  std::unique_ptr<HttpTransport> transport;
  std::shared_ptr<Routes> routes;  // never null
};

namespace {

base::Result<> checkClientEndpoints(const Endpoints& endpoints) {
  if (auto checked = checkEndpoints(endpoints); !checked) {
    return base::fail("Tesla endpoint: " + checked.error().message);
  }
  return {};
}

// Command and group names go into the path as they are, so only plain words pass.
bool isPlainName(std::string_view name) {
  // Explicit ASCII ranges keep the test independent of the locale. "charge_state" passes; an empty
  // name, "a/b" or "a?b" does not, so a name cannot add a path segment or a query.
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Only the Fleet path can fail; the owner API's path is built from the numeric id, so id 42 gives
// /api/1/vehicles/42.
base::Result<std::string> vehiclePath(const Endpoints& endpoints, const TeslaVehicle& vehicle) {
  if (endpoints.fleet.on) return fleetVehiclePath(vehicle);
  return "/api/1/vehicles/" + std::to_string(vehicle.id);
}

}  // namespace

TeslaClient::TeslaClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The special members are defined here because State is complete only in this file. A moved-from
// client has lost its State, and the methods use it without a check, so such a client may only be
// assigned to or destroyed.
TeslaClient::TeslaClient(TeslaClient&&) noexcept = default;
TeslaClient& TeslaClient::operator=(TeslaClient&&) noexcept = default;
TeslaClient::~TeslaClient() = default;

base::Result<TeslaClient> TeslaClient::fromToken(std::optional<AuthToken> token,
                                                 Endpoints endpoints, Settings settings) {
  if (!token) return base::fail("an OAuth2 token must be provided");
  if (auto checked = checkClientEndpoints(endpoints); !checked) {
    return std::unexpected(checked.error());
  }
  // The curl options are taken from settings and endpoints before the last call moves both away.
  // The overload below repeats the checks above because it can also be called directly with a
  // transport.
  auto transport = makeCurlTransport(clientCurlOptions(settings, endpoints));
  if (!transport) return std::unexpected(transport.error());
  return fromToken(std::move(token), std::move(endpoints), std::move(settings),
                   std::move(*transport));
}

base::Result<TeslaClient> TeslaClient::fromToken(std::optional<AuthToken> token,
                                                 Endpoints endpoints, Settings settings,
                                                 std::unique_ptr<HttpTransport> transport) {
  if (!token) return base::fail("an OAuth2 token must be provided");
  if (auto checked = checkClientEndpoints(endpoints); !checked) {
    return std::unexpected(checked.error());
  }
  // Checked before the choice of token address below, so an unacceptable address here fails the
  // construction even when Fleet is on and would not use it.
  if (!settings.tokenUrl.empty()) {
    if (auto checked = checkSecureUrl(settings.tokenUrl); !checked) {
      return base::fail("Tesla token endpoint: " + checked.error().message);
    }
  }
  if (!transport) return base::fail("no HTTP transport given");
  auto state = std::make_unique<State>();
  state->token = std::move(*token);
  // Paths are appended with a leading slash, so a base ending in one would give
  // "//api/1/products". The API base is also the key into Routes, and one spelling keeps what was
  // learned findable.
  state->endpoints.authBase = withoutTrailingSlash(std::move(endpoints.authBase));
  state->endpoints.apiBase = withoutTrailingSlash(std::move(endpoints.apiBase));
  state->endpoints.fleet = std::move(endpoints.fleet);
  // The token address is chosen in a fixed order: Fleet's own, then the one in settings, then the
  // stored token's issuer, and last the configured sign-in base. The issuer is therefore checked
  // only when neither of the first two applies.
  if (state->endpoints.fleet.on) {
    // Fleet tokens are renewed at Fleet's token host, whatever issued them.
    if (auto checked = checkSecureUrl(state->endpoints.fleet.tokenUrl); !checked) {
      return base::fail("Tesla token endpoint: " + checked.error().message);
    }
    state->tokenUrl = state->endpoints.fleet.tokenUrl;
    transport = fleetTransport(std::move(transport), state->endpoints.apiBase,
                               state->endpoints.fleet.regions);
  } else if (!settings.tokenUrl.empty()) {
    state->tokenUrl = settings.tokenUrl;
  } else if (!state->token.Issuer.empty()) {
    // A stored token names the service that issued it; any member can write the store, so it
    // must be one of Tesla's sign-in hosts, as for the sign-in itself.
    const std::string issuer = withoutTrailingSlash(state->token.Issuer);
    if (!isSignInHost(issuer, state->endpoints.authBase)) {
      auto parts = splitUrl(issuer);
      // Only the host goes into the message, so the rest of the stored text is not repeated there.
      return base::fail("the stored token names an issuer outside Tesla's sign-in: " +
                        (parts ? parts->host : std::string("(unreadable)")));
    }
    state->tokenUrl = issuer + "/token";
  } else {
    state->tokenUrl = state->endpoints.authBase + "/oauth2/v3/token";
  }
  // Must come before settings is moved on the next line. Without shared routes the client gets a
  // Routes of its own and starts with nothing learned from others.
  state->routes = settings.routes ? settings.routes : std::make_shared<Routes>();
  state->settings = std::move(settings);
  state->transport = std::move(transport);
  return TeslaClient(std::move(state));
}

namespace {

// Renews the access token when it is missing or within the margin of its expiry, through the
// hook when there is one.
base::Result<> ensureFresh(AuthToken& token, HttpTransport& transport, const std::string& tokenUrl,
                           const Settings& settings, const FleetApi& fleet) {
  const bool missing = token.AccessToken.empty();
  // The zero time has to be excluded first, since it means no expiry and must not be compared as
  // an early date. With a margin of five minutes, at 12:00 a token expiring at 12:05 or earlier is
  // renewed, and one expiring at 12:06 is used as it is.
  const bool expiring =
      !token.Expiry.isZero() &&
      token.Expiry <= base::WallTime::now().plus(std::chrono::nanoseconds(settings.renewMargin));
  if (!missing && !expiring) return {};
  if (token.RefreshToken.empty()) {
    return base::fail(missing ? "there is no Tesla access token and no refresh token to get one"
                              : "the Tesla access token has expired and there is no refresh "
                                "token to renew it");
  }
  // Takes the token to renew as an argument, so a hook can pass a different one from the client's,
  // such as one it has just read from a store. It captures the locals by reference and is valid
  // only during this call; a hook must not keep it.
  const RenewToken renew = [&](const AuthToken& from) -> base::Result<AuthToken> {
    if (from.RefreshToken.empty()) return base::fail("there is no refresh token to renew with");
    auto renewed =
        requestToken(transport, tokenUrl, refreshGrant(from.RefreshToken), settings, &fleet);
    if (!renewed) {
      return base::fail("renewing the Tesla access token: " + renewed.error().message);
    }
    // A reply without a refresh token leaves the old one in use.
    if (renewed->RefreshToken.empty()) renewed->RefreshToken = from.RefreshToken;
    // Replaces whatever issuer the renewed token carries, so that once stored it still leads a
    // later client to the same sign-in service.
    renewed->Issuer = from.Issuer;
    return renewed;
  };
  // The hook decides whether to call renew at all, and the token it returns becomes the client's.
  // Without a hook the renewal runs directly.
  auto renewed = settings.onRenewal ? settings.onRenewal(token, renew) : renew(token);
  if (!renewed) return std::unexpected(renewed.error());
  // Reached only on success: after a failed renewal the old token stays in place, and the next
  // call tries again.
  token = std::move(*renewed);
  return {};
}

}  // namespace

// Returns a copy of the current token and may send a renewal request first, so it can fail like
// any other network call.
base::Result<AuthToken> TeslaClient::token() {
  auto& s = *state_;
  if (auto fresh = ensureFresh(s.token, *s.transport, s.tokenUrl, s.settings, s.endpoints.fleet);
      !fresh) {
    return std::unexpected(fresh.error());
  }
  return s.token;
}

// Replaces the hook that came with the settings. An empty hook makes later renewals run directly.
void TeslaClient::onRenewal(RenewalHook hook) {
  state_->settings.onRenewal = std::move(hook);
}

namespace {

base::Result<HttpResponse> ownerRequest(AuthToken& token, HttpTransport& transport,
                                        const std::string& tokenUrl, const Settings& settings,
                                        const FleetApi& fleet, HttpRequest request) {
  if (auto fresh = ensureFresh(token, transport, tokenUrl, settings, fleet); !fresh) {
    return std::unexpected(fresh.error());
  }
  // Set after ensureFresh, because a renewal changes the access token. The assignment replaces any
  // headers the request already had.
  request.headers = {{"Authorization", "Bearer " + token.AccessToken},
                     {"Accept", "application/json"},
                     {"Content-Type", "application/json"},
                     {"User-Agent", settings.userAgent}};
  return sendBounded(transport, request);
}

}  // namespace

base::Result<HttpResponse> OwnerApi::send(TeslaClient& client, HttpRequest request) {
  auto& s = *client.state_;
  return ownerRequest(s.token, *s.transport, s.tokenUrl, s.settings, s.endpoints.fleet,
                      std::move(request));
}

Route OwnerApi::route(const TeslaClient& client) {
  const auto& s = *client.state_;
  return s.routes->known(s.endpoints.apiBase);
}

void OwnerApi::learn(TeslaClient& client, Routes::Switch which) {
  auto& s = *client.state_;
  s.routes->learn(s.endpoints.apiBase, which);
}

std::string OwnerApi::apiBase(const TeslaClient& client) {
  return client.state_->endpoints.apiBase;
}

namespace {

// Takes the whole result of a send, failures included, so callers can pass it straight on. The
// products flag selects both the parser and the wording of the error.
base::Result<std::vector<TeslaVehicle>> vehicleList(const base::Result<HttpResponse>& reply,
                                                    bool products) {
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200) return base::fail(ownerFailure(*reply));
  const auto doc = base::parseJson(reply->body);
  if (doc.is_discarded()) {
    return base::fail(products ? "unexpected product list reply: not JSON"
                               : "unexpected vehicle list reply: not JSON");
  }
  return products ? vehiclesFromProducts(doc) : vehiclesFromReply(doc);
}

}  // namespace

base::Result<std::vector<TeslaVehicle>> TeslaClient::vehicles() {
  const std::string base = OwnerApi::apiBase(*this);
  if (OwnerApi::route(*this).productsList) {
    return vehicleList(OwnerApi::send(*this, {.method = "GET", .url = base + "/api/1/products"}),
                       true);
  }
  auto reply = OwnerApi::send(*this, {.method = "GET", .url = base + "/api/1/vehicles"});
  // Only a 412 leads on to the products. A failed send or any other status is final and is
  // reported as the vehicle list's own outcome.
  if (!reply || reply->status != 412) return vehicleList(reply, false);
  // Tesla's service lists an owner's cars only among the products since 2024-01; the 412 tells.
  auto products =
      vehicleList(OwnerApi::send(*this, {.method = "GET", .url = base + "/api/1/products"}), true);
  // Learned only once the products reply has been read as a list; after a failure the next call
  // starts with /api/1/vehicles again.
  if (products) OwnerApi::learn(*this, Routes::Switch::productsList);
  return products;
}

namespace {

// The `response` of a state reply (possibly null), as dataRequest describes it.
base::Result<nlohmann::json> stateResponse(const HttpResponse& reply, const std::string& group) {
  if (reply.status != 200) return base::fail(ownerFailure(reply));
  auto doc = base::parseJson(reply.body);
  if (doc.is_discarded() || !doc.is_object()) {
    return base::fail("unexpected " + group + " reply: not a JSON object");
  }
  if (const auto error = doc.find("error"); error != doc.end() && !error->is_null()) {
    if (!error->is_string()) {
      // Only a text is quoted: dumping a structure would cost as much as the server sent.
      return base::fail("unexpected " + group + " reply: the error is no text");
    }
    // An empty error text counts as no error, and the response is still read.
    if (!error->get<std::string>().empty()) return base::fail(error->get<std::string>());
  }
  const auto response = doc.find("response");
  // A null response is passed on as a value for the caller to interpret, while a missing one or
  // one of another type is an error.
  if (response == doc.end() || !(response->is_null() || response->is_object())) {
    return base::fail("unexpected " + group + " reply: no response object");
  }
  return std::move(*response);
}

}  // namespace

// The size of the result depends on the route: data_request gives one part, for groups[0] alone,
// while vehicle_data gives one part per group in the order asked. A caller that wants several
// groups must check the size and fetch the rest itself.
base::Result<std::vector<nlohmann::json>> OwnerApi::stateGroups(
    TeslaClient& client, const TeslaVehicle& vehicle, const std::vector<std::string>& groups) {
  if (groups.empty()) return base::fail("no data group asked for");
  for (const std::string& group : groups) {
    if (!isPlainName(group)) return base::fail("invalid data group \"" + group + "\"");
  }
  const auto& s = *client.state_;
  auto vehicleAt = vehiclePath(s.endpoints, vehicle);
  if (!vehicleAt) return std::unexpected(vehicleAt.error());
  const std::string base = apiBase(client) + *vehicleAt;
  // Fleet has no data_request: the groups come from vehicle_data.
  const bool rollup =
      s.settings.stateFromVehicleData || s.endpoints.fleet.on || route(client).vehicleData;
  if (!rollup) {
    auto reply = send(client, {.method = "GET", .url = base + "/data_request/" + groups[0]});
    if (!reply) return std::unexpected(reply.error());
    // Only a 404 falls through to vehicle_data. Any other status is judged by stateResponse, so an
    // ordinary failure causes no second request.
    if (reply->status != 404) {
      auto response = stateResponse(*reply, groups[0]);
      if (!response) return std::unexpected(response.error());
      return std::vector<nlohmann::json>{std::move(*response)};
    }
    // Tesla's service has answered every data_request with 404 since 2023-04; the groups come
    // from the vehicle_data rollup, all that are asked for in one request.
  }
  // Works on a sorted copy without duplicates, so the same set of groups gives the same address in
  // any order. Asking for gui_settings and climate_state builds "climate_state;gui_settings",
  // while the parts below still follow groups, with gui_settings first.
  std::vector<std::string> names = groups;
  std::ranges::sort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::string endpoints;
  for (const std::string& name : names) {
    if (!endpoints.empty()) endpoints += ';';
    endpoints += name;
  }
  auto reply = send(
      client,
      {.method = "GET", .url = base + "/vehicle_data?endpoints=" + escapeQueryValue(endpoints)});
  if (!reply) return std::unexpected(reply.error());
  auto response = stateResponse(*reply, groups[0]);
  if (!response) return std::unexpected(response.error());
  // Learned only after vehicle_data has given a readable reply. If the 404 had another cause and
  // this request fails too, data_request is still tried next time.
  if (!rollup) learn(client, Routes::Switch::vehicleData);
  std::vector<nlohmann::json> parts;
  parts.reserve(groups.size());
  for (const std::string& group : groups) {
    // find gives end() on a null response as on a missing group.
    const auto part = response->find(group);
    // A missing group becomes a JSON null instead of being left out, so positions in parts match
    // those in groups.
    parts.push_back(part != response->end() ? *part : nlohmann::json());
  }
  return parts;
}

base::Result<nlohmann::json> OwnerApi::dataRequest(TeslaClient& client, const TeslaVehicle& vehicle,
                                                   std::string_view group) {
  auto parts = stateGroups(client, vehicle, {std::string(group)});
  if (!parts) return std::unexpected(parts.error());
  // front is valid on both routes, since a successful stateGroups holds at least one part when one
  // group is asked for.
  return std::move(parts->front());
}

namespace {

// Joins a fetch to its parser: a failed fetch is passed on without calling the parser, and a null
// group reaches the parser like any other value.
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
  // The climate starts as an error, so each early return leaves it marked as not read instead of
  // looking like a car without climate data.
  GuiAndClimate out{.gui = std::nullopt, .climate = base::fail("the climate state was not read")};
  // The order matters: where data_request answers, only the first group comes back, and the
  // settings are needed first.
  auto parts = OwnerApi::stateGroups(*this, vehicle, {"gui_settings", "climate_state"});
  if (!parts) {
    out.gui = std::unexpected(parts.error());
    return out;
  }
  out.gui = guiSettingsFromJson(parts->front());
  // Failed or absent settings end the read here. The climate then keeps its initial error, even if
  // vehicle_data has already brought it, and on the data_request route the second request is
  // saved.
  if (!out.gui || !*out.gui) return out;
  // One data_request answers one group; vehicle_data has brought both.
  out.climate = parts->size() > 1 ? climateStateFromJson(parts->at(1)) : climateState(vehicle);
  return out;
}

namespace {

base::Result<> commandOutcome(std::string_view name, const base::Result<HttpResponse>& reply,
                              CommandReply replyCheck) {
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200) return base::fail(ownerFailure(*reply));
  // An empty body with status 200 is a success, and with statusOnly the body is not looked at.
  if (replyCheck == CommandReply::statusOnly || reply->body.empty()) return {};

  const auto doc = base::parseJson(reply->body);
  const nlohmann::json* response = nullptr;
  if (!doc.is_discarded() && doc.is_object()) {
    if (const auto it = doc.find("response"); it != doc.end() && it->is_object()) response = &*it;
  }
  // Without a response object doc.end() is only a placeholder. The tests below check response
  // first, so it is never compared with an iterator of another JSON value, which the library
  // rejects.
  const auto result = response ? response->find("result") : doc.end();
  const auto reason = response ? response->find("reason") : doc.end();
  // A missing or null reason reads as the empty one, as a decoder into a plain string would.
  const bool reasonReadable =
      response && (reason == response->end() || reason->is_null() || reason->is_string());
  if (!response || result == response->end() || !result->is_boolean() || !reasonReadable) {
    return base::fail("unexpected reply to command " + std::string(name));
  }
  // A false result fails only when it brings a reason text, which becomes the error message:
  // result false with reason "not_charging" fails as "not_charging". A reason beside a true result
  // is ignored.
  if (!result->get<bool>() && reason != response->end() && reason->is_string() &&
      !reason->get<std::string>().empty()) {
    return base::fail(reason->get<std::string>());
  }
  return {};
}

}  // namespace

// Returns the raw reply, so that openTrunk can examine the status before deciding how to read it.
// The name is checked before it goes into the path; query values go through encodeFields instead.
base::Result<HttpResponse> OwnerApi::post(TeslaClient& client, const TeslaVehicle& vehicle,
                                          std::string_view name, const nlohmann::json& body,
                                          const Fields& query) {
  if (!isPlainName(name)) return base::fail("invalid command name \"" + std::string(name) + "\"");
  const auto& s = *client.state_;
  auto vehicleAt = vehiclePath(s.endpoints, vehicle);
  if (!vehicleAt) return std::unexpected(vehicleAt.error());
  HttpRequest request{.method = "POST",
                      .url = apiBase(client) + *vehicleAt + "/command/" + std::string(name)};
  if (!query.empty()) request.url += "?" + encodeFields(query);
  // A JSON null stands for no body, which is different from an empty object: the owner API then
  // gets a request without a body.
  if (!body.is_null()) {
    request.body = base::jsonText(body);
  } else if (s.endpoints.fleet.on) {
    // The signing proxy reads every command body as JSON.
    request.body = "{}";
  }
  return send(client, std::move(request));
}

base::Result<> OwnerApi::command(TeslaClient& client, const TeslaVehicle& vehicle,
                                 std::string_view name, const nlohmann::json& body,
                                 const Fields& query, CommandReply replyCheck) {
  return commandOutcome(name, post(client, vehicle, name, body, query), replyCheck);
}

bool OwnerApi::unknownCommand(const HttpResponse& reply) {
  // A 404 counts whatever its body says, but a 400 only with this exact error text, so a command
  // refused for another reason remains an ordinary failure.
  return reply.status == 404 || (reply.status == 400 && replyErrorText(reply) == "invalid_command");
}

base::Result<> TeslaClient::honkHorn(const TeslaVehicle& v) {
  return OwnerApi::command(*this, v, "honk_horn");
}
base::Result<> TeslaClient::flashLights(const TeslaVehicle& v) {
  return OwnerApi::command(*this, v, "flash_lights");
}
base::Result<> TeslaClient::doorLock(const TeslaVehicle& v) {
  return OwnerApi::command(*this, v, "door_lock");
}
base::Result<> TeslaClient::doorUnlock(const TeslaVehicle& v) {
  return OwnerApi::command(*this, v, "door_unlock");
}
base::Result<> TeslaClient::chargeStart(const TeslaVehicle& v) {
  return OwnerApi::command(*this, v, "charge_start");
}
base::Result<> TeslaClient::chargeStop(const TeslaVehicle& v) {
  return OwnerApi::command(*this, v, "charge_stop");
}
base::Result<> TeslaClient::climateOn(const TeslaVehicle& v) {
  return OwnerApi::command(*this, v, "auto_conditioning_start");
}
base::Result<> TeslaClient::climateOff(const TeslaVehicle& v) {
  return OwnerApi::command(*this, v, "auto_conditioning_stop");
}

// The one place that chooses the trunk's command: trunk_open as the service always took it, and
// actuate_trunk where trunk_open has turned out unknown (Tesla's service and the signing proxy
// know only actuate_trunk), and straight away with Fleet (the proxy answers trunk_open with a
// 400). Its reply is read as trunk_open's always was.
base::Result<> TeslaClient::openTrunk(const TeslaVehicle& v, std::string_view whichTrunk) {
  const nlohmann::json body = {{"which_trunk", std::string(whichTrunk)}};
  if (state_->endpoints.fleet.on || OwnerApi::route(*this).actuateTrunk) {
    return OwnerApi::command(*this, v, "actuate_trunk", body, {}, CommandReply::statusOnly);
  }
  // Uses post instead of command because the reply must first show whether the name is known.
  auto reply = OwnerApi::post(*this, v, "trunk_open", body);
  // A failed send also ends here. The second command goes out only after a reply that the first is
  // unknown, so a lost reply cannot make the trunk be worked twice.
  if (!reply || !OwnerApi::unknownCommand(*reply)) {
    return commandOutcome("trunk_open", reply, CommandReply::statusOnly);
  }
  reply = OwnerApi::post(*this, v, "actuate_trunk", body);
  // Only a 200 proves that actuate_trunk works here. After anything else the next call tries
  // trunk_open first again.
  if (reply && reply->status == 200) OwnerApi::learn(*this, Routes::Switch::actuateTrunk);
  return commandOutcome("actuate_trunk", reply, CommandReply::statusOnly);
}

base::Result<> TeslaClient::setTemps(const TeslaVehicle& v, std::int64_t driverCelsius,
                                     std::int64_t passengerCelsius) {
  // Keys sort as the API lists them: driver_temp before passenger_temp.
  if (state_->endpoints.fleet.on) {
    // The proxy refuses temperatures written as texts.
    return OwnerApi::command(
        *this, v, "set_temps",
        {{"driver_temp", driverCelsius}, {"passenger_temp", passengerCelsius}});
  }
  // The owner API gets the temperatures as texts, so 21 is sent as "21", where Fleet gets the
  // number 21. The nested braces form a JSON object because each inner pair begins with a string.
  return OwnerApi::command(*this, v, "set_temps",
                           {{"driver_temp", std::to_string(driverCelsius)},
                            {"passenger_temp", std::to_string(passengerCelsius)}});
}

base::Result<> TeslaClient::remoteStartDrive(const TeslaVehicle& v, std::string_view password) {
  // Fleet ignores the password, and the proxy may log whole addresses: it stays at home.
  if (state_->endpoints.fleet.on) return OwnerApi::command(*this, v, "remote_start_drive");
  // The nullptr becomes a JSON null, so post sends no body and the password travels as a query
  // field.
  return OwnerApi::command(*this, v, "remote_start_drive", nullptr,
                           {{"password", std::string(password)}});
}

}  // namespace tesla
