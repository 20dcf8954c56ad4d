#pragma once
// The REST requests the owner API and the Fleet API have in common, and the reading of their
// replies; the flavors (tesla/internal/api_flavor.h) build their calls from these. Internal to
// tesla: its own sources and tests.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "tesla/command.h"
#include "tesla/http_transport.h"
#include "tesla/internal/api_flavor.h"
#include "tesla/vehicle.h"

namespace tesla {

// How much of a command's 200 reply is read.
enum class CommandReply {
  // A non-empty body must be {"response":{"result":<bool>,"reason":<string>,…}}; a false result
  // with a non-empty reason fails with that reason (commandRefusal). An empty body, and a false
  // result with an empty reason, succeed.
  checkResult,
  // The status alone; the body is not looked at.
  statusOnly,
};

// A vehicle list reply: the `response` array (vehiclesFromReply), or with `products` the
// vehicles among the products (vehiclesFromProducts). Fails on a transport failure, a status
// other than 200 (ownerFailure) and a reply that is not JSON.
[[nodiscard]] base::Result<std::vector<TeslaVehicle>> readVehicleList(
    const base::Result<HttpResponse>& reply, bool products);

// One vehicle's reply (GET /api/1/vehicles/{id or VIN}, or wake_up): the record in its
// `response`. Fails as readVehicleList does, and on a reply without a response object.
[[nodiscard]] base::Result<TeslaVehicle> readVehicleRecord(const base::Result<HttpResponse>& reply);

// The `response` of a state reply (possibly null): fails on a status other than 200, a reply
// that is not a JSON object with a `response` object or null, or a non-empty top-level `error`
// (then the text is that error). `group` names the reply in the failures.
[[nodiscard]] base::Result<nlohmann::json> stateResponse(const HttpResponse& reply,
                                                         const std::string& group);

// GET <vehicleUrl>/vehicle_data?endpoints=<groups, in name order, joined by ";">, and each of
// `groups` read from the reply's `response` in the order asked (null when absent).
[[nodiscard]] base::Result<std::vector<nlohmann::json>> vehicleDataGroups(
    ApiSession& api, const std::string& vehicleUrl, const std::vector<std::string>& groups);

// POST <vehicleUrl>/command/<name>[?query] with `body` as it is; the reply unread.
[[nodiscard]] base::Result<HttpResponse> postCommand(ApiSession& api, const std::string& vehicleUrl,
                                                     std::string_view name, std::string body,
                                                     const Fields& query = {});

// A command's reply, read as `check` says; `name` names it in the failures.
[[nodiscard]] base::Result<> commandOutcome(std::string_view name,
                                            const base::Result<HttpResponse>& reply,
                                            CommandReply check);

// Whether a command's reply says the service does not know the command: a 404, or a 400 whose
// error is "invalid_command" (the signing proxy's answer to a name it does not sign).
[[nodiscard]] bool unknownCommand(const HttpResponse& reply);

// The name the REST APIs give a command (the same on the owner API, the Fleet API and the
// signing proxy); the trunk's is actuate_trunk, the name they know today.
[[nodiscard]] std::string_view restName(const Command& command);

}  // namespace tesla
