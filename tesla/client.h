#pragma once
// A client of Tesla's owner API bound to one token. Every request carries the access token as a
// bearer token; an access token that is missing or about to expire is first renewed with the
// refresh token. A renewed token lives in this client unless the caller asks to hear of renewals
// (onRenewal) and keeps it itself. A client belongs to one task at a time (it owns one HTTP
// handle); it can be moved, and a moved-from client may only be assigned to or destroyed.
//
// How the requests are shaped is chosen when the client is built (tesla/internal/api_flavor.h):
// the owner API's, or with Endpoints::fleet.on the Fleet API's (tesla/fleet.h). On the owner API,
// where Tesla's service has moved an address, the client first asks the old one, falls back on
// the reply that says it is gone, and notes that in its Routes (Settings::routes), so that every
// client sharing them asks the new address first from then on.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "tesla/auth_token.h"
#include "tesla/command.h"
#include "tesla/http_transport.h"
#include "tesla/settings.h"
#include "tesla/vehicle.h"

namespace tesla {

class CheckedEndpoints;  // tesla/url.h
class TeslaClient;

// One request that needs the car awake (a state read or a command), sent once per call.
using CarRequest = std::function<base::Result<>()>;
// Called instead of sending such a request plainly, with the client and the vehicle it is for;
// it may wake the car first and send `send` again after a failure. What it returns is the
// request's outcome.
using CarRequestHook = std::function<base::Result<>(TeslaClient& client, const TeslaVehicle& v,
                                                    const CarRequest& send)>;

class TeslaClient {
 public:
  // Sends nothing and does not check the token; fails on no token ("an OAuth2 token must be
  // provided") and on an endpoint that is not https or loopback http.
  [[nodiscard]] static base::Result<TeslaClient> fromToken(std::optional<AuthToken> token,
                                                           Endpoints endpoints,
                                                           Settings settings = {});
  // The same over a given transport (tests use a recording fake).
  [[nodiscard]] static base::Result<TeslaClient> fromToken(
      std::optional<AuthToken> token, Endpoints endpoints, Settings settings,
      std::unique_ptr<HttpTransport> transport);
  // The same on endpoints checked already.
  [[nodiscard]] static base::Result<TeslaClient> fromToken(
      std::optional<AuthToken> token, const CheckedEndpoints& endpoints, Settings settings,
      std::unique_ptr<HttpTransport> transport);

  TeslaClient(TeslaClient&&) noexcept;
  TeslaClient& operator=(TeslaClient&&) noexcept;
  ~TeslaClient();

  // The current token, renewed first when it has expired.
  [[nodiscard]] base::Result<AuthToken> token();

  // Every later renewal goes through `hook` (Settings::onRenewal); an empty one restores plain
  // renewals.
  void onRenewal(RenewalHook hook);

  // GET /api/1/vehicles: the `response` array in order. On a 412 from the owner API,
  // GET /api/1/products instead, keeping in order the entries that have a `vehicle_id` (energy
  // sites have none); on the Fleet API a 412 fails, saying the app is not registered in the
  // account's region. Fails on a transport failure, a status other than 200 (the text is e.g.
  // "401 Unauthorized") or a reply of another shape.
  [[nodiscard]] base::Result<std::vector<TeslaVehicle>> vehicles();

  // GET /api/1/vehicles/{id or VIN}: the car's record with its `state`, read without waking it
  // (free on the Fleet API). Fails as vehicles() does.
  [[nodiscard]] base::Result<TeslaVehicle> vehicle(const TeslaVehicle& v);
  // POST /api/1/vehicles/{id or VIN}/wake_up: asks a sleeping car to wake, which the Fleet API
  // bills as much as 20 commands. The car as the reply describes it, seldom online yet.
  [[nodiscard]] base::Result<TeslaVehicle> wakeUp(const TeslaVehicle& v);

  // Every later state read and command goes through `hook` (CarRequestHook); the list, the
  // vehicle read and wake_up do not. An empty one restores plain requests.
  void onCarRequest(CarRequestHook hook);

  // The state groups, from GET /api/1/vehicles/{id}/data_request/{group}, or on a 404 from the
  // vehicle_data rollup (GET …/vehicle_data?endpoints={group}; also at once with
  // Settings::stateFromVehicleData). Fails on a transport failure, a status other than 200, a
  // reply that is not a JSON object with a `response`, a non-empty top-level `error` (then the
  // text is that error), or a record field of another type. Nothing when `response` is null or
  // holds none of the record's fields.
  [[nodiscard]] base::Result<std::optional<ChargeState>> chargeState(const TeslaVehicle& vehicle);
  [[nodiscard]] base::Result<std::optional<ClimateState>> climateState(const TeslaVehicle& vehicle);
  [[nodiscard]] base::Result<std::optional<GuiSettings>> guiSettings(const TeslaVehicle& vehicle);

  // The GUI settings and then the climate state, for one report: as guiSettings followed by
  // climateState, except that where the groups come from vehicle_data both come in one request.
  // `climate` is not read (and holds a failure saying so) when `gui` failed or holds no record.
  struct GuiAndClimate {
    base::Result<std::optional<GuiSettings>> gui;
    base::Result<std::optional<ClimateState>> climate;
  };
  [[nodiscard]] GuiAndClimate guiAndClimate(const TeslaVehicle& vehicle);

  // Sends a command as the client's API takes it: on the REST APIs
  // POST /api/1/vehicles/{id or VIN}/command/{name}. Fails on a transport failure or a status
  // other than 200 (the text is e.g. "500 Internal Server Error"; a 403, 408 or 429 also says
  // what it means, see tesla/internal/owner_errors.h), on a non-empty reply that is not
  // {"response":{"result":<bool>,"reason":<string>,…}}, and on a false result with a non-empty
  // reason (the text is the reason, and for "unsigned_cmds_hardlocked" what it means); a false
  // result with an empty reason and an empty body succeed. The methods below send one each.
  [[nodiscard]] base::Result<> sendCommand(const TeslaVehicle& v, const Command& command);

  [[nodiscard]] base::Result<> honkHorn(const TeslaVehicle& v);
  [[nodiscard]] base::Result<> flashLights(const TeslaVehicle& v);
  [[nodiscard]] base::Result<> doorLock(const TeslaVehicle& v);
  [[nodiscard]] base::Result<> doorUnlock(const TeslaVehicle& v);
  [[nodiscard]] base::Result<> chargeStart(const TeslaVehicle& v);
  [[nodiscard]] base::Result<> chargeStop(const TeslaVehicle& v);
  [[nodiscard]] base::Result<> climateOn(const TeslaVehicle& v);   // auto_conditioning_start
  [[nodiscard]] base::Result<> climateOff(const TeslaVehicle& v);  // auto_conditioning_stop
  // trunk_open {"which_trunk": "front"|"rear"}; only its status is read. When the service does
  // not know trunk_open (a 404, or a 400 "invalid_command"), actuate_trunk with the same body
  // (on the Fleet API at once).
  [[nodiscard]] base::Result<> openTrunk(const TeslaVehicle& v, std::string_view whichTrunk);
  // set_temps with both temperatures in whole degrees Celsius, as JSON strings ("17") on the
  // owner API and as numbers on the Fleet API.
  [[nodiscard]] base::Result<> setTemps(const TeslaVehicle& v, std::int64_t driverCelsius,
                                        std::int64_t passengerCelsius);
  // remote_start_drive?password=… (the Fleet API without the password); no error text ever
  // holds the password.
  [[nodiscard]] base::Result<> remoteStartDrive(const TeslaVehicle& v, std::string_view password);

 private:
  // The JSON plumbing (tesla/internal/owner_api.h) works on the client's state.
  friend struct OwnerApi;
  struct State;
  explicit TeslaClient(std::unique_ptr<State> state);
  // `send`, through the car-request hook when there is one.
  [[nodiscard]] base::Result<> toCar(const TeslaVehicle& v, const CarRequest& send);

  std::unique_ptr<State> state_;
};

}  // namespace tesla
