// A GET /api/1/vehicles reply body -> the vehicle list, read directly and through the client over
// a canned HTTP reply, and compared with a reading of the contract: a list only from a "response"
// array of objects, one vehicle per entry, each with an id (an unsigned "id", else a decimal
// "id_s"); absent or null fields read as empty or 0, and a field of another type fails the list.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/canned_transport.h"
#include "fuzz/check.h"
#include "tesla/vehicle.h"

namespace {

using nlohmann::json;

const json* fieldOf(const json& entry, const char* key) {
  const auto it = entry.find(key);
  return it == entry.end() || it->is_null() ? nullptr : &*it;
}

// The vehicle an entry stands for, or nothing when it cannot be read.
std::optional<tesla::TeslaVehicle> expectedVehicle(const json& entry) {
  tesla::TeslaVehicle v;
  bool ok = true;
  const auto unsignedOf = [&](const char* key) -> std::optional<std::uint64_t> {
    const json* f = fieldOf(entry, key);
    if (f == nullptr) return std::nullopt;
    if (f->is_number_unsigned()) return f->get<std::uint64_t>();
    if (f->is_number_integer() && f->get<std::int64_t>() >= 0) return f->get<std::uint64_t>();
    ok = false;
    return std::nullopt;
  };
  const auto stringOf = [&](const char* key) {
    const json* f = fieldOf(entry, key);
    if (f == nullptr) return std::string();
    if (f->is_string()) return f->get<std::string>();
    ok = false;
    return std::string();
  };
  std::optional<std::uint64_t> id = unsignedOf("id");
  if (!id) {
    const std::string text = stringOf("id_s");
    std::uint64_t parsed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) id = parsed;
  }
  if (!id) return std::nullopt;
  v.id = *id;
  v.vehicle_id = unsignedOf("vehicle_id").value_or(0);
  v.vin = stringOf("vin");
  v.display_name = stringOf("display_name");
  v.state = stringOf("state");
  if (!ok) return std::nullopt;
  return v;
}

bool sameVehicles(const std::vector<tesla::TeslaVehicle>& a,
                  const std::vector<tesla::TeslaVehicle>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].id != b[i].id || a[i].vehicle_id != b[i].vehicle_id || a[i].vin != b[i].vin ||
        a[i].display_name != b[i].display_name || a[i].state != b[i].state)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(fuzz::asText(data, size));
  const json doc = json::parse(body, nullptr, false);

  const auto direct = tesla::vehiclesFromReply(doc);
  const json* list = nullptr;
  if (!doc.is_discarded() && doc.is_object()) {
    if (const auto it = doc.find("response"); it != doc.end() && it->is_array()) list = &*it;
  }
  std::optional<std::vector<tesla::TeslaVehicle>> expected;
  if (list != nullptr) {
    expected.emplace();
    for (const json& entry : *list) {
      std::optional<tesla::TeslaVehicle> v;
      if (entry.is_object()) v = expectedVehicle(entry);
      if (!v) {
        expected.reset();
        break;
      }
      expected->push_back(std::move(*v));
    }
  }
  fuzz::check(direct.has_value() == expected.has_value(),
              "a list exactly from a response array of readable vehicles");
  if (direct) {
    fuzz::check(sameVehicles(*direct, *expected), "every vehicle as its entry has it");
  } else {
    fuzz::check(direct.error().message.starts_with("unexpected vehicle list reply: "),
                "a failure says what is wrong");
  }

  std::vector<tesla::HttpRequest> seen;
  auto client = fuzz::cannedClient(fuzz::reply(200, body), seen);
  const auto viaClient = client.vehicles();
  fuzz::checkRequests(seen, "GET", std::string(fuzz::kApiBase) + "/api/1/vehicles");
  if (doc.is_discarded()) {
    fuzz::check(
        !viaClient && viaClient.error().message == "unexpected vehicle list reply: not JSON",
        "a body that is not JSON fails as such");
  } else {
    fuzz::check(viaClient.has_value() == direct.has_value(), "the client reads as the reader");
    if (viaClient) fuzz::check(sameVehicles(*viaClient, *direct), "the same vehicles");
  }

  seen.clear();
  const tesla::HttpResponse precondition = fuzz::reply(412, body);
  auto refused = fuzz::cannedClient(precondition, seen);
  const auto failed = refused.vehicles();
  fuzz::check(!failed && failed.error().message == tesla::statusText(precondition),
              "a status other than 200 fails with its status text");
  return 0;
}
