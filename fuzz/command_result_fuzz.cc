// A command reply body -> success or failure of TeslaClient::command, over a canned HTTP reply.
// With a 200 status: an empty body succeeds; otherwise only
// {"response":{"result":<bool>,"reason":<string>,...}} is understood, and a false result with a
// reason fails with exactly that reason. Without decoding, any 200 succeeds; any other status
// fails with its status text, whatever the body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/canned_transport.h"
#include "fuzz/check.h"

namespace {

using nlohmann::json;

constexpr const char* kCommand = "charge_max_range";

const tesla::TeslaVehicle kVehicle{
    .id = 18446744073709551615u, .vehicle_id = 1, .vin = {}, .display_name = {}, .state = "online"};

base::Result<> runCommand(const tesla::HttpResponse& response, bool decode) {
  std::vector<tesla::HttpRequest> seen;
  auto client = fuzz::cannedClient(response, seen);
  auto result = client.command(kVehicle, kCommand, nullptr, {}, decode);
  fuzz::checkRequests(
      seen, "POST",
      std::string(fuzz::kApiBase) + "/api/1/vehicles/18446744073709551615/command/" + kCommand);
  fuzz::check(seen[0].body.empty(), "no body for a null JSON body");
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(fuzz::asText(data, size));

  const auto plain = runCommand(fuzz::reply(200, body), false);
  fuzz::check(plain.has_value(), "an undecoded 200 reply succeeds");

  const tesla::HttpResponse timeout = fuzz::reply(408, body);
  const auto refused = runCommand(timeout, true);
  fuzz::check(!refused && refused.error().message == tesla::statusText(timeout),
              "a status other than 200 fails with its status text");

  const auto decoded = runCommand(fuzz::reply(200, body), true);
  if (body.empty()) {
    fuzz::check(decoded.has_value(), "an empty 200 body succeeds");
    return 0;
  }
  const json doc = json::parse(body, nullptr, false);
  const json* response = nullptr;
  if (!doc.is_discarded() && doc.is_object()) {
    const auto it = doc.find("response");
    if (it != doc.end() && it->is_object()) response = &*it;
  }
  const json* result = nullptr;
  const json* reason = nullptr;
  if (response != nullptr) {
    if (const auto it = response->find("result"); it != response->end()) result = &*it;
    if (const auto it = response->find("reason"); it != response->end()) reason = &*it;
  }
  if (result == nullptr || !result->is_boolean() || reason == nullptr || !reason->is_string()) {
    fuzz::check(!decoded && decoded.error().message ==
                                std::string("unexpected reply to command ") + kCommand,
                "a reply of another shape is unexpected");
    return 0;
  }
  if (!result->get<bool>() && !reason->get<std::string>().empty()) {
    fuzz::check(!decoded && decoded.error().message == reason->get<std::string>(),
                "a refused command fails with its reason");
  } else {
    fuzz::check(decoded.has_value(), "a true result, or a false one without reason, succeeds");
  }
  return 0;
}
