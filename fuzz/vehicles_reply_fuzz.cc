// A GET /api/1/vehicles reply body -> the vehicle list, read directly and through the client over
// a canned HTTP reply, and compared with a reading of the contract written here over simdjson's
// parse of the body (json_reference.h): a list only from a "response" array of objects, one
// vehicle per entry, each with an id (a non-negative integer "id", else "id_s" holding only
// decimal digits of a 64-bit value); "vin" and "display_name" strings, absent or null read as
// empty; either of another type fails the list; every other key ignored, whatever it holds.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/canned_transport.h"
#include "fuzz/check.h"
#include "fuzz/json_reference.h"
#include "tesla/internal/owner_errors.h"
#include "tesla/internal/records.h"

namespace {

using nlohmann::json;
using simdjson::dom::element;
using simdjson::dom::element_type;

// Decimal digits only, no sign or blank, within 64 bits.
std::optional<std::uint64_t> decimalId(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The vehicle an entry stands for, or nothing when the contract reads none.
std::optional<tesla::TeslaVehicle> expectedVehicle(fuzz::JsonReference& ref, element entry) {
  if (!fuzz::isObject(entry)) return std::nullopt;
  const auto present = [&](const char* key) -> std::optional<element> {
    auto v = ref.member(entry, key);
    if (v && fuzz::isNull(*v)) return std::nullopt;
    return v;
  };
  bool readable = true;
  std::optional<std::uint64_t> id;
  if (const auto v = present("id")) {
    if (v->type() == element_type::UINT64) {
      id = v->get_uint64().value_unsafe();
    } else if (v->type() == element_type::INT64 && v->get_int64().value_unsafe() >= 0) {
      id = static_cast<std::uint64_t>(v->get_int64().value_unsafe());
    } else {
      readable = false;
    }
  }
  // id_s stands in for an id that is absent or null; a mistyped id_s spoils only such an entry.
  if (!id && readable) {
    if (const auto v = present("id_s")) {
      if (v->type() != element_type::STRING) return std::nullopt;
      id = decimalId(fuzz::textOf(*v));
    }
  }
  if (!id) return std::nullopt;
  tesla::TeslaVehicle vehicle;
  vehicle.id = *id;
  for (const auto& [key, into] :
       {std::pair{"vin", &vehicle.vin}, std::pair{"display_name", &vehicle.display_name}}) {
    if (const auto v = present(key)) {
      if (v->type() != element_type::STRING) return std::nullopt;
      *into = fuzz::textOf(*v);
    }
  }
  if (!readable) return std::nullopt;
  return vehicle;
}

// The list the contract reads from the whole reply, or nothing.
std::optional<std::vector<tesla::TeslaVehicle>> expectedList(fuzz::JsonReference& ref) {
  if (!ref.isJson) return std::nullopt;
  const auto response = ref.member(ref.root(), "response");
  simdjson::dom::array entries;
  if (!response || response->get_array().get(entries) != simdjson::SUCCESS) return std::nullopt;
  std::vector<tesla::TeslaVehicle> list;
  for (const element entry : entries) {
    auto vehicle = expectedVehicle(ref, entry);
    if (!vehicle) return std::nullopt;
    list.push_back(std::move(*vehicle));
  }
  return list;
}

bool sameVehicles(const std::vector<tesla::TeslaVehicle>& a,
                  const std::vector<tesla::TeslaVehicle>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].id != b[i].id || a[i].vin != b[i].vin || a[i].display_name != b[i].display_name)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(fuzz::asText(data, size));
  const json doc = json::parse(body, nullptr, false);
  fuzz::JsonReference ref(body);
  const auto expected = expectedList(ref);

  const auto direct = tesla::vehiclesFromReply(doc);
  if (!direct) {
    fuzz::check(direct.error().message.starts_with("unexpected vehicle list reply: "),
                "a failure says what is wrong");
  }
  std::vector<tesla::HttpRequest> seen;
  auto client = fuzz::cannedClient(fuzz::reply(200, body), seen);
  const auto viaClient = client.vehicles();
  fuzz::checkRequests(seen, "GET", std::string(fuzz::kApiBase) + "/api/1/vehicles");

  if (!ref.open) {
    fuzz::check(direct.has_value() == expected.has_value(),
                "a list exactly from a response array of readable vehicles");
    if (direct) fuzz::check(sameVehicles(*direct, *expected), "every vehicle as its entry has it");
    if (!ref.isJson) {
      fuzz::check(
          !viaClient && viaClient.error().message == "unexpected vehicle list reply: not JSON",
          "a body that is not JSON fails as such");
    } else {
      fuzz::check(viaClient.has_value() == expected.has_value(),
                  "the client reads as the contract says");
      if (viaClient) fuzz::check(sameVehicles(*viaClient, *expected), "the same vehicles");
    }
  }

  // The same body as a product list: only entries with a vehicle_id are read, so it yields at
  // most as many vehicles as it has entries, and a vehicle list without energy sites the same.
  const auto products = tesla::vehiclesFromProducts(doc);
  if (products && doc.is_object() && doc.contains("response")) {
    fuzz::check(products->size() <= doc["response"].size(), "no more vehicles than entries");
  }
  if (!ref.open && direct && products && !doc["response"].empty()) {
    bool allVehicles = true;
    for (const json& entry : doc["response"])
      allVehicles = allVehicles && entry.contains("vehicle_id");
    if (allVehicles) fuzz::check(sameVehicles(*direct, *products), "products read as vehicles");
  }

  seen.clear();
  const tesla::HttpResponse precondition = fuzz::reply(412, body);
  auto refused = fuzz::cannedClient(precondition, seen);
  const auto failed = refused.vehicles();
  fuzz::check(!failed && failed.error().message == tesla::ownerFailure(precondition) &&
                  failed.error().message.starts_with(tesla::statusText(precondition)) &&
                  !fuzz::hasControlChar(failed.error().message),
              "a status other than 200 fails with its status text (and what Tesla said), on one "
              "line");
  return 0;
}
