// A state reply body -> ChargeState, ClimateState and GuiSettings, read directly (from the body,
// from its "response" and from each group under it) and through the client's data requests over a
// canned HTTP reply, both by data_request/<group> and by the vehicle_data rollup. Compared with a
// reading of the contract written here from a table of the fields the handlers use, over
// simdjson's parse of the body (json_reference.h): no record unless the object holds one of those
// fields; absent or null fields read as empty, false or 0; one of another JSON type fails the read
// with a text naming it; integers exactly as written, a whole number written with a point or an
// exponent as that integer, a fraction as a mistyped field; every other key
// ignored, whatever it holds.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/canned_transport.h"
#include "fuzz/check.h"
#include "fuzz/json_reference.h"
#include "tesla/internal/records.h"

namespace {

using nlohmann::json;
using simdjson::dom::element;
using simdjson::dom::element_type;

// One field a handler shows or decides on; the member's type says which JSON type it takes.
template <class T>
struct Field {
  const char* key;
  std::variant<std::string T::*, bool T::*, double T::*, std::int64_t T::*> member;
};

const Field<tesla::ChargeState> kChargeFields[] = {
    {"charging_state", &tesla::ChargeState::charging_state},
    {"battery_level", &tesla::ChargeState::battery_level},
    {"battery_range", &tesla::ChargeState::battery_range},
    {"minutes_to_full_charge", &tesla::ChargeState::minutes_to_full_charge},
    {"conn_charge_cable", &tesla::ChargeState::conn_charge_cable},
    {"fast_charger_present", &tesla::ChargeState::fast_charger_present},
    {"fast_charger_brand", &tesla::ChargeState::fast_charger_brand},
    {"fast_charger_type", &tesla::ChargeState::fast_charger_type},
    {"battery_heater_on", &tesla::ChargeState::battery_heater_on},
    {"charge_port_door_open", &tesla::ChargeState::charge_port_door_open},
};
const Field<tesla::ClimateState> kClimateFields[] = {
    {"inside_temp", &tesla::ClimateState::inside_temp},
    {"driver_temp_setting", &tesla::ClimateState::driver_temp_setting},
    {"is_climate_on", &tesla::ClimateState::is_climate_on},
};
const Field<tesla::GuiSettings> kGuiFields[] = {
    {"gui_temperature_units", &tesla::GuiSettings::gui_temperature_units},
};

// What the contract makes of an object for one group.
template <class T>
struct Want {
  bool record = false;          // the object holds at least one of the fields
  T value{};                    // when readable
  std::set<std::string> wrong;  // "key is not …" for each field of another type
  bool open = false;            // a value the contract leaves to the reader
};

// Sets the field from the value, or notes why it cannot be read.
template <class T>
void readField(const Field<T>& field, element v, Want<T>& want) {
  const element_type type = v.type();
  const std::string key = field.key;
  if (auto* text = std::get_if<std::string T::*>(&field.member)) {
    if (type == element_type::STRING) {
      want.value.*(*text) = fuzz::textOf(v);
    } else {
      want.wrong.insert(key + " is not a string");
    }
  } else if (auto* flag = std::get_if<bool T::*>(&field.member)) {
    if (type == element_type::BOOL) {
      want.value.*(*flag) = v.get_bool().value_unsafe();
    } else {
      want.wrong.insert(key + " is not a boolean");
    }
  } else if (auto* number = std::get_if<double T::*>(&field.member)) {
    if (type == element_type::INT64) {
      want.value.*(*number) = static_cast<double>(v.get_int64().value_unsafe());
    } else if (type == element_type::UINT64) {
      want.value.*(*number) = static_cast<double>(v.get_uint64().value_unsafe());
    } else if (type == element_type::DOUBLE) {
      want.value.*(*number) = v.get_double().value_unsafe();
    } else {
      want.wrong.insert(key + " is not a number");
    }
  } else if (auto* whole = std::get_if<std::int64_t T::*>(&field.member)) {
    // simdjson gives UINT64 only above INT64_MAX, which no int64 holds.
    if (type == element_type::INT64) {
      want.value.*(*whole) = v.get_int64().value_unsafe();
      return;
    }
    if (type == element_type::DOUBLE) {
      const double d = v.get_double().value_unsafe();
      if (std::fabs(d) < 9e18 && std::trunc(d) == d) {
        want.value.*(*whole) = static_cast<std::int64_t>(d);
        return;
      }
      // Near 2^63 a reader may still cut the value or refuse it.
      if (std::fabs(d) < 9.3e18) want.open = true;
    }
    want.wrong.insert(key + " is not a whole number");
  }
}

template <class T, std::size_t N>
Want<T> reference(fuzz::JsonReference& ref, element object, const Field<T> (&fields)[N]) {
  Want<T> want;
  if (!fuzz::isObject(object)) return want;
  for (const Field<T>& field : fields) {
    const std::optional<element> v = ref.member(object, field.key);
    if (!v) continue;
    want.record = true;
    if (!fuzz::isNull(*v)) readField(field, *v, want);
  }
  return want;
}

template <class T, std::size_t N>
bool sameRecord(const T& a, const T& b, const Field<T> (&fields)[N]) {
  for (const Field<T>& field : fields) {
    const bool same = std::visit(
        [&](auto member) {
          if constexpr (std::is_same_v<decltype(a.*member), const double&>) {
            return a.*member == b.*member || (std::isnan(a.*member) && std::isnan(b.*member));
          } else {
            return a.*member == b.*member;
          }
        },
        field.member);
    if (!same) return false;
  }
  return true;
}

// The code's result for one object against the contract's.
template <class T, std::size_t N>
void compare(const base::Result<std::optional<T>>& got, const Want<T>& want, bool open,
             const char* group, const Field<T> (&fields)[N]) {
  const std::string head = std::string("unexpected ") + group + " reply: ";
  if (!got) {
    fuzz::check(got.error().message.starts_with(head), "a failure names the group");
    fuzz::check(!fuzz::hasControlChar(got.error().message), "no control character in an error");
  }
  if (open || want.open) return;
  if (!want.record) {
    fuzz::check(got.has_value() && !got->has_value(), "no record without one of its fields");
    return;
  }
  fuzz::check(got.has_value() == want.wrong.empty(),
              "a record fails exactly on a used field of another type");
  if (!got) {
    fuzz::check(want.wrong.contains(got.error().message.substr(head.size())),
                "the failure names a field of another type and the type it wants");
    return;
  }
  fuzz::check(got->has_value() && sameRecord(**got, want.value, fields),
              "every used field as the reply has it");
}

// The three readers on one object, given both as nlohmann (for the code) and as simdjson.
void checkAll(const json& object, fuzz::JsonReference& ref, element reading) {
  {
    const auto want = reference(ref, reading, kChargeFields);
    compare(tesla::chargeStateFromJson(object), want, ref.open, "charge_state", kChargeFields);
  }
  {
    const auto want = reference(ref, reading, kClimateFields);
    compare(tesla::climateStateFromJson(object), want, ref.open, "climate_state", kClimateFields);
  }
  {
    const auto want = reference(ref, reading, kGuiFields);
    compare(tesla::guiSettingsFromJson(object), want, ref.open, "gui_settings", kGuiFields);
  }
}

// What the client must make of a 200 reply: an error text, or the object its record is read from.
struct Expected {
  bool anyError = false;
  std::optional<std::string> error;  // the text, when the contract fixes it
  std::optional<element> part;       // nothing: JSON null
};

Expected expectedPart(fuzz::JsonReference& ref, const std::string& group, bool fromVehicleData) {
  Expected e;
  if (!ref.isJson || !fuzz::isObject(ref.root())) {
    e.anyError = true;
    e.error = "unexpected " + group + " reply: not a JSON object";
    return e;
  }
  if (const auto error = ref.member(ref.root(), "error"); error && !fuzz::isNull(*error)) {
    if (error->type() != element_type::STRING) {
      e.anyError = true;  // some text of the code's choosing
      return e;
    }
    if (const std::string text = fuzz::textOf(*error); !text.empty()) {
      e.anyError = true;
      e.error = text;
      return e;
    }
  }
  const auto response = ref.member(ref.root(), "response");
  if (!response || !(fuzz::isNull(*response) || fuzz::isObject(*response))) {
    e.anyError = true;
    e.error = "unexpected " + group + " reply: no response object";
    return e;
  }
  if (fuzz::isNull(*response)) return e;
  e.part = fromVehicleData ? ref.member(*response, group) : response;
  return e;
}

template <class T, std::size_t N, class Read>
void checkClient(const std::string& body, fuzz::JsonReference& ref, const std::string& group,
                 bool fromVehicleData, Read read, const Field<T> (&fields)[N]) {
  std::vector<tesla::HttpRequest> seen;
  tesla::Settings settings;
  settings.stateFromVehicleData = fromVehicleData;
  auto client = fuzz::cannedClient(fuzz::reply(200, body), seen, settings);
  const tesla::TeslaVehicle vehicle{.id = 42, .vin = {}, .display_name = {}, .state = {}};
  const base::Result<std::optional<T>> got = read(client, vehicle);
  fuzz::checkRequests(
      seen, "GET",
      std::string(fuzz::kApiBase) + "/api/1/vehicles/42" +
          (fromVehicleData ? "/vehicle_data?endpoints=" + group : "/data_request/" + group));
  const Expected want = expectedPart(ref, group, fromVehicleData);
  Want<T> record;
  if (!want.anyError && want.part) record = reference(ref, *want.part, fields);
  if (ref.open) return;
  if (want.anyError) {
    fuzz::check(!got.has_value(), "the client fails on a bad reply");
    if (want.error) fuzz::check(got.error().message == *want.error, "the failure's text");
    return;
  }
  // Otherwise the client's record is the contract's reading of the group's part.
  compare(got, record, ref.open, group.c_str(), fields);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(fuzz::asText(data, size));
  const json doc = json::parse(body, nullptr, false);
  fuzz::JsonReference ref(body);
  if (!ref.open) {
    fuzz::check(doc.is_discarded() != ref.isJson, "JSON exactly when the reference reads it");
  }

  if (ref.isJson && !doc.is_discarded()) {
    checkAll(doc, ref, ref.root());
    const auto response = doc.is_object() ? doc.find("response") : doc.end();
    const auto responseRef = ref.member(ref.root(), "response");
    if (response != doc.end() && responseRef) {
      checkAll(*response, ref, *responseRef);
      // The vehicle_data rollup nests each group under its name.
      for (const char* group : {"charge_state", "climate_state", "gui_settings"}) {
        const auto part = response->is_object() ? response->find(group) : response->end();
        const auto partRef = ref.member(*responseRef, group);
        if (part != response->end() && partRef) checkAll(*part, ref, *partRef);
      }
    }
  }

  // One group per input, picked by its length, keeps each run to three parses.
  for (const bool fromVehicleData : {false, true}) {
    switch (size % 3) {
      case 0:
        checkClient<tesla::ChargeState>(
            body, ref, "charge_state", fromVehicleData,
            [](tesla::TeslaClient& c, const tesla::TeslaVehicle& v) { return c.chargeState(v); },
            kChargeFields);
        break;
      case 1:
        checkClient<tesla::ClimateState>(
            body, ref, "climate_state", fromVehicleData,
            [](tesla::TeslaClient& c, const tesla::TeslaVehicle& v) { return c.climateState(v); },
            kClimateFields);
        break;
      default:
        checkClient<tesla::GuiSettings>(
            body, ref, "gui_settings", fromVehicleData,
            [](tesla::TeslaClient& c, const tesla::TeslaVehicle& v) { return c.guiSettings(v); },
            kGuiFields);
    }
  }
  return 0;
}
