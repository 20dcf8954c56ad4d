#pragma once
// The JSON plumbing behind TeslaClient's typed calls: a state group's raw `response` and a
// command by name with any JSON body, shaped by the client's flavor (tesla/internal/api_flavor.h).
// Internal to tesla: its own sources, its tests and the fuzz targets include this (through the
// tesla_internal target, which also brings nlohmann_json); the bot sees only the typed calls of
// tesla/client.h.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "tesla/client.h"
#include "tesla/internal/owner_errors.h"
#include "tesla/internal/rest_requests.h"

namespace tesla {

struct OwnerApi {
  // GET /api/1/vehicles/{id}/data_request/{group}: the reply's `response` (possibly null). Fails
  // on a transport failure, a status other than 200, a reply that is not a JSON object with a
  // `response` object or null, or a non-empty top-level `error` (then the text is that error).
  // On a 404, and straight away once the API base is known to want it (or with
  // Settings::stateFromVehicleData, or on the Fleet API), the group comes from
  // GET …/vehicle_data?endpoints={group} as `response`.{group}, null when absent.
  [[nodiscard]] static base::Result<nlohmann::json> dataRequest(TeslaClient& client,
                                                                const TeslaVehicle& vehicle,
                                                                std::string_view group);
  // The first of `groups` as dataRequest reads it, and the others with it when they come in the
  // same request: over vehicle_data one request asks for all of them (endpoints joined by ";",
  // in name order), and the result holds each group's part in the order asked. Over
  // data_request the result holds the first group alone. A failure is the first group's.
  [[nodiscard]] static base::Result<std::vector<nlohmann::json>> stateGroups(
      TeslaClient& client, const TeslaVehicle& vehicle, const std::vector<std::string>& groups);

  // POST /api/1/vehicles/{id or VIN}/command/{name}, the body as JSON unless it is null (then
  // empty, or "{}" on the Fleet API), the query values escaped. Fails on a transport failure or
  // a status other than 200 (the text is e.g. "500 Internal Server Error", with a plain
  // explanation for the replies ownerFailure knows), and then as `reply` says.
  [[nodiscard]] static base::Result<> command(TeslaClient& client, const TeslaVehicle& vehicle,
                                              std::string_view name,
                                              const nlohmann::json& body = nullptr,
                                              const Fields& query = {},
                                              CommandReply reply = CommandReply::checkResult);
  // The same request, its reply not read.
  [[nodiscard]] static base::Result<HttpResponse> post(TeslaClient& client,
                                                       const TeslaVehicle& vehicle,
                                                       std::string_view name,
                                                       const nlohmann::json& body = nullptr,
                                                       const Fields& query = {});

  // Any API request with the client's token (renewed first when needed) and headers.
  [[nodiscard]] static base::Result<HttpResponse> send(TeslaClient& client, HttpRequest request);
};

}  // namespace tesla
