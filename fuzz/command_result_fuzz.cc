// A command reply body -> success or failure of OwnerApi::command, over a canned HTTP reply.
// With a 200 status: an empty body succeeds; otherwise only
// {"response":{"result":<bool>,"reason":<string>,...}} is understood, a missing or null reason
// reading as the empty one, and a false result with a reason fails with exactly that reason
// (followed, for unsigned_cmds_hardlocked, by what it means). Read
// for its status alone, any 200 succeeds; any other status fails with its status text, whatever the
// body, followed for a 403, 408 or 429 by what it means and otherwise by the body's own `error`
// text, quoted on one line (ownerFailure). The body is read again, for
// the check, by simdjson (json_reference.h), while the code reads it with nlohmann.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/canned_transport.h"
#include "fuzz/check.h"
#include "fuzz/json_reference.h"
#include "tesla/internal/owner_api.h"

namespace {

constexpr const char* kCommand = "charge_max_range";

const tesla::TeslaVehicle kVehicle{
    .id = 18446744073709551615u, .vin = {}, .display_name = {}, .state = {}};

base::Result<> runCommand(const tesla::HttpResponse& response, tesla::CommandReply check) {
  std::vector<tesla::HttpRequest> seen;
  auto client = fuzz::cannedClient(response, seen);
  auto result = tesla::OwnerApi::command(client, kVehicle, kCommand, nullptr, {}, check);
  fuzz::checkRequests(
      seen, "POST",
      std::string(fuzz::kApiBase) + "/api/1/vehicles/18446744073709551615/command/" + kCommand);
  fuzz::check(seen[0].body.empty(), "no body for a null JSON body");
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(fuzz::asText(data, size));

  const auto plain = runCommand(fuzz::reply(200, body), tesla::CommandReply::statusOnly);
  fuzz::check(plain.has_value(), "a 200 reply read for its status alone succeeds");

  const tesla::HttpResponse unavailable = fuzz::reply(503, body);
  const auto refused = runCommand(unavailable, tesla::CommandReply::checkResult);
  fuzz::check(!refused && refused.error().message == tesla::ownerFailure(unavailable) &&
                  refused.error().message.starts_with(tesla::statusText(unavailable)) &&
                  !fuzz::hasControlChar(refused.error().message),
              "a status other than 200 fails with its status text, on one line");
  for (const int status : {403, 408, 429}) {
    const tesla::HttpResponse explained = fuzz::reply(status, body);
    const auto failed = runCommand(explained, tesla::CommandReply::checkResult);
    fuzz::check(!failed && failed.error().message == tesla::ownerFailure(explained) &&
                    failed.error().message.starts_with(tesla::statusText(explained)),
                "a 403, 408 or 429 fails with its status text and what it means");
  }

  const auto decoded = runCommand(fuzz::reply(200, body), tesla::CommandReply::checkResult);
  if (body.empty()) {
    fuzz::check(decoded.has_value(), "an empty 200 body succeeds");
    return 0;
  }
  // The contract's reading of the body, over simdjson (json_reference.h).
  fuzz::JsonReference ref(body);
  std::optional<bool> result;
  std::optional<std::string> reason;
  if (ref.isJson) {
    if (const auto response = ref.member(ref.root(), "response");
        response && fuzz::isObject(*response)) {
      if (const auto r = ref.member(*response, "result");
          r && r->type() == simdjson::dom::element_type::BOOL) {
        result = r->get_bool().value_unsafe();
      }
      if (const auto r = ref.member(*response, "reason"); !r || fuzz::isNull(*r)) {
        reason = std::string();
      } else if (r->type() == simdjson::dom::element_type::STRING) {
        reason = fuzz::textOf(*r);
      }
    }
  }
  if (ref.open) {
    // Either reading: success, the refusal's reason, or the one text for another shape.
    return 0;
  }
  if (!result || !reason) {
    fuzz::check(!decoded && decoded.error().message ==
                                std::string("unexpected reply to command ") + kCommand,
                "a reply of another shape is unexpected");
    return 0;
  }
  if (!*result && !reason->empty()) {
    const std::string expected =
        *reason == "unsigned_cmds_hardlocked"
            ? *reason + ": this car takes only signed commands; see the README on the signing proxy"
            : *reason;
    fuzz::check(!decoded && decoded.error().message == expected,
                "a refused command fails with its reason");
  } else {
    fuzz::check(decoded.has_value(), "a true result, or a false one without reason, succeeds");
  }
  return 0;
}
