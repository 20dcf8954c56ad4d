#pragma once
// The JSON plumbing behind TeslaClient's typed calls: a state group's raw `response` and a
// command with any JSON body. Internal to tesla: its own sources, its tests and the fuzz targets
// include this (through the tesla_internal target, which also brings nlohmann_json); the bot
// sees only the typed calls of tesla/client.h.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "tesla/client.h"
#include "tesla/routes.h"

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
  // On a 404, and straight away once the API base is known to want it (or with
  // Settings::stateFromVehicleData), the group comes from GET …/vehicle_data?endpoints={group}
  // as `response`.{group}, null when absent.
  [[nodiscard]] static base::Result<nlohmann::json> dataRequest(TeslaClient& client,
                                                                const TeslaVehicle& vehicle,
                                                                std::string_view group);
  // The first of `groups` as dataRequest reads it, and the others with it when they come in the
  // same request: over vehicle_data one request asks for all of them (endpoints joined by ";",
  // in name order), and the result holds each group's part in the order asked. Over
  // data_request the result holds the first group alone. A failure is the first group's.
  [[nodiscard]] static base::Result<std::vector<nlohmann::json>> stateGroups(
      TeslaClient& client, const TeslaVehicle& vehicle, const std::vector<std::string>& groups);

  // POST /api/1/vehicles/{id}/command/{name}, the body as JSON unless it is null (then empty),
  // the query values escaped. Fails on a transport failure or a status other than 200 (the text
  // is e.g. "500 Internal Server Error", with a plain explanation for the replies ownerFailure
  // knows), and then as `reply` says.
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
  // Whether a command's reply says the service does not know the command: a 404, or a 400 whose
  // error is "invalid_command" (the signing proxy's answer to a name it does not sign).
  [[nodiscard]] static bool unknownCommand(const HttpResponse& reply);

  // Any owner-API request with the client's token (renewed first when needed) and headers.
  [[nodiscard]] static base::Result<HttpResponse> send(TeslaClient& client, HttpRequest request);
  // What the client's Routes know of its API base, and noting a switch there.
  [[nodiscard]] static Route route(const TeslaClient& client);
  static void learn(TeslaClient& client, Routes::Switch which);
  [[nodiscard]] static std::string apiBase(const TeslaClient& client);
};

// The text of a failed owner-API reply: its status ("408 Request Timeout"), and for the replies an
// operator can act on, what they mean: a 403 for an unsigned command to a car that takes only
// signed ones, a 403 "forbidden" for a token Tesla refuses, a 429 with its Retry-After, and a 408
// for a car that is asleep. No text of the reply is quoted but a Retry-After.
[[nodiscard]] std::string ownerFailure(const HttpResponse& reply);
// The reply's top-level `error` when it is a text; empty for any other body.
[[nodiscard]] std::string replyErrorText(const HttpResponse& reply);

}  // namespace tesla
