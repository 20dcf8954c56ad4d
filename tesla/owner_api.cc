// The JSON plumbing behind the client's typed calls, with the client's own state at hand.
#include "tesla/internal/owner_api.h"

#include <algorithm>

#include "tesla/internal/client_state.h"
#include "tesla/internal/rest_requests.h"

namespace tesla {

// Checks group and command names before they become part of a request address, then leaves the
// addresses and the sending to the client's flavor. State reads run inside client.toCar, while
// commands go straight to the flavor's postCommand. The single-group read and the checked command
// are thin layers over stateGroups and post, so both inherit the name check.
bool isPlainName(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

base::Result<HttpResponse> OwnerApi::send(TeslaClient& client, HttpRequest request) {
  return client.state_->send(std::move(request));
}

// The result can be shorter than groups: when the owner flavor gets its answer from data_request,
// it returns the first group alone.
base::Result<std::vector<nlohmann::json>> OwnerApi::stateGroups(
    TeslaClient& client, const TeslaVehicle& vehicle, const std::vector<std::string>& groups) {
  // The owner flavor reads groups.at(0), which would throw on an empty list.
  if (groups.empty()) return base::fail("no data group asked for");
  for (const std::string& group : groups) {
    if (!isPlainName(group)) return base::fail("invalid data group \"" + group + "\"");
  }
  auto& s = *client.state_;
  base::Result<std::vector<nlohmann::json>> parts = base::fail("the state was not read");
  // The hook sees the outcome alone; the parts stay here.
  auto outcome = client.toCar(vehicle, [&]() -> base::Result<> {
    parts = s.flavor->stateGroups(s, vehicle, groups);
    if (!parts) return std::unexpected(parts.error());
    return {};
  });
  if (!outcome) return std::unexpected(outcome.error());
  return parts;
}

base::Result<nlohmann::json> OwnerApi::dataRequest(TeslaClient& client, const TeslaVehicle& vehicle,
                                                   std::string_view group) {
  auto parts = stateGroups(client, vehicle, {std::string(group)});
  if (!parts) return std::unexpected(parts.error());
  return std::move(parts->front());
}

// The status is not judged here, so a 404 still comes back as a reply; the owner flavor sends a
// null body as empty text.
base::Result<HttpResponse> OwnerApi::post(TeslaClient& client, const TeslaVehicle& vehicle,
                                          std::string_view name, const nlohmann::json& body,
                                          const Fields& query) {
  if (!isPlainName(name)) return base::fail("invalid command name \"" + std::string(name) + "\"");
  auto& s = *client.state_;
  return s.flavor->postCommand(s, vehicle, name, body, query);
}

base::Result<> OwnerApi::command(TeslaClient& client, const TeslaVehicle& vehicle,
                                 std::string_view name, const nlohmann::json& body,
                                 const Fields& query, CommandReply replyCheck) {
  // A post that failed, on an invalid name for instance, goes into commandOutcome unchanged.
  return commandOutcome(name, post(client, vehicle, name, body, query), replyCheck);
}

}  // namespace tesla
