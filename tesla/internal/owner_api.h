#pragma once
// The JSON plumbing behind TeslaClient's typed calls: a state group's raw `response` and a
// command with any JSON body. Internal to tesla: its own sources, its tests and the fuzz targets
// include this (through the tesla_internal target, which also brings nlohmann_json); the bot
// sees only the typed calls of tesla/client.h.
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "tesla/client.h"

namespace tesla {

// How much of a command's 200 reply is read.
enum class CommandReply {
  // A non-empty body must be {"response":{"result":<bool>,"reason":<string>,…}}; a false result
  // with a non-empty reason fails with that reason. An empty body, and a false result with an
  // empty reason, succeed.
  checkResult,
  // The status alone; the body is not looked at.
  statusOnly,
};

struct OwnerApi {
  // GET /api/1/vehicles/{id}/data_request/{group}: the reply's `response` (possibly null). Fails
  // on a transport failure, a status other than 200, a reply that is not a JSON object with a
  // `response` object or null, or a non-empty top-level `error` (then the text is that error).
  // With Settings::stateFromVehicleData the group comes from the vehicle_data rollup instead.
  [[nodiscard]] static base::Result<nlohmann::json> dataRequest(TeslaClient& client,
                                                                const TeslaVehicle& vehicle,
                                                                std::string_view group);

  // POST /api/1/vehicles/{id}/command/{name}, the body as JSON unless it is null (then empty),
  // the query values escaped. Fails on a transport failure or a status other than 200 (the text
  // is e.g. "408 Request Timeout"), and then as `reply` says.
  [[nodiscard]] static base::Result<> command(TeslaClient& client, const TeslaVehicle& vehicle,
                                              std::string_view name,
                                              const nlohmann::json& body = nullptr,
                                              const Fields& query = {},
                                              CommandReply reply = CommandReply::checkResult);
};

}  // namespace tesla
