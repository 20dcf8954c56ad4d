#include "tesla/internal/rest_requests.h"

#include <algorithm>

#include "base/json_text.h"
#include "tesla/internal/owner_errors.h"
#include "tesla/internal/records.h"
#include "tesla/url.h"

namespace tesla {

base::Result<std::vector<TeslaVehicle>> readVehicleList(const base::Result<HttpResponse>& reply,
                                                        bool products) {
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200) return std::unexpected(ownerError(*reply));
  const auto doc = base::parseJson(reply->body);
  if (doc.is_discarded()) {
    return base::fail(products ? "unexpected product list reply: not JSON"
                               : "unexpected vehicle list reply: not JSON");
  }
  return products ? vehiclesFromProducts(doc) : vehiclesFromReply(doc);
}

base::Result<TeslaVehicle> readVehicleRecord(const base::Result<HttpResponse>& reply) {
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200) return std::unexpected(ownerError(*reply));
  const auto doc = base::parseJson(reply->body);
  const auto response = doc.is_object() ? doc.find("response") : doc.end();
  if (doc.is_discarded() || !doc.is_object() || response == doc.end() || !response->is_object()) {
    return base::fail("unexpected vehicle reply: no response object");
  }
  return vehicleFromJson(*response);
}

base::Result<nlohmann::json> stateResponse(const HttpResponse& reply, const std::string& group) {
  if (reply.status != 200) return std::unexpected(ownerError(reply));
  auto doc = base::parseJson(reply.body);
  if (doc.is_discarded() || !doc.is_object()) {
    return base::fail("unexpected " + group + " reply: not a JSON object");
  }
  if (const auto error = doc.find("error"); error != doc.end() && !error->is_null()) {
    if (!error->is_string()) {
      // Only a text is quoted: dumping a structure would cost as much as the server sent.
      return base::fail("unexpected " + group + " reply: the error is no text");
    }
    if (!error->get<std::string>().empty()) return base::fail(error->get<std::string>());
  }
  const auto response = doc.find("response");
  if (response == doc.end() || !(response->is_null() || response->is_object())) {
    return base::fail("unexpected " + group + " reply: no response object");
  }
  return std::move(*response);
}

base::Result<std::vector<nlohmann::json>> vehicleDataGroups(
    ApiSession& api, const std::string& vehicleUrl, const std::vector<std::string>& groups) {
  std::vector<std::string> names = groups;
  std::ranges::sort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::string endpoints;
  for (const std::string& name : names) {
    if (!endpoints.empty()) endpoints += ';';
    endpoints += name;
  }
  auto reply =
      api.send({.method = "GET",
                .url = vehicleUrl + "/vehicle_data?endpoints=" + escapeQueryValue(endpoints)});
  if (!reply) return std::unexpected(reply.error());
  auto response = stateResponse(*reply, groups.at(0));
  if (!response) return std::unexpected(response.error());
  std::vector<nlohmann::json> parts;
  parts.reserve(groups.size());
  for (const std::string& group : groups) {
    // find gives end() on a null response as on a missing group.
    const auto part = response->find(group);
    parts.push_back(part != response->end() ? *part : nlohmann::json());
  }
  return parts;
}

base::Result<HttpResponse> postCommand(ApiSession& api, const std::string& vehicleUrl,
                                       std::string_view name, std::string body,
                                       const Fields& query) {
  HttpRequest request{.method = "POST",
                      .url = vehicleUrl + "/command/" + std::string(name),
                      .body = std::move(body)};
  if (!query.empty()) request.url += "?" + encodeFields(query);
  return api.send(std::move(request));
}

base::Result<> commandOutcome(std::string_view name, const base::Result<HttpResponse>& reply,
                              CommandReply check) {
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200) return std::unexpected(ownerError(*reply));
  if (check == CommandReply::statusOnly || reply->body.empty()) return {};

  const auto doc = base::parseJson(reply->body);
  const nlohmann::json* response = nullptr;
  if (!doc.is_discarded() && doc.is_object()) {
    if (const auto it = doc.find("response"); it != doc.end() && it->is_object()) response = &*it;
  }
  const auto result = response ? response->find("result") : doc.end();
  const auto reason = response ? response->find("reason") : doc.end();
  // A missing or null reason reads as the empty one, as a decoder into a plain string would.
  const bool reasonReadable =
      response && (reason == response->end() || reason->is_null() || reason->is_string());
  if (!response || result == response->end() || !result->is_boolean() || !reasonReadable) {
    return base::fail("unexpected reply to command " + std::string(name));
  }
  if (!result->get<bool>() && reason != response->end() && reason->is_string() &&
      !reason->get<std::string>().empty()) {
    return std::unexpected(commandRefusalError(reason->get<std::string>()));
  }
  return {};
}

bool unknownCommand(const HttpResponse& reply) {
  return reply.status == 404 || (reply.status == 400 && replyErrorText(reply) == "invalid_command");
}

namespace {

struct RestNames {
  std::string_view operator()(const command::HonkHorn&) const { return "honk_horn"; }
  std::string_view operator()(const command::FlashLights&) const { return "flash_lights"; }
  std::string_view operator()(const command::DoorLock&) const { return "door_lock"; }
  std::string_view operator()(const command::DoorUnlock&) const { return "door_unlock"; }
  std::string_view operator()(const command::OpenTrunk&) const { return "actuate_trunk"; }
  std::string_view operator()(const command::ChargeStart&) const { return "charge_start"; }
  std::string_view operator()(const command::ChargeStop&) const { return "charge_stop"; }
  std::string_view operator()(const command::ClimateOn&) const { return "auto_conditioning_start"; }
  std::string_view operator()(const command::ClimateOff&) const { return "auto_conditioning_stop"; }
  std::string_view operator()(const command::SetTemps&) const { return "set_temps"; }
  std::string_view operator()(const command::RemoteStart&) const { return "remote_start_drive"; }
};

}  // namespace

std::string_view restName(const Command& command) {
  return std::visit(RestNames{}, command);
}

}  // namespace tesla
