// A state reply body -> ChargeState, ClimateState and GuiSettings, read directly (from the body
// and from its "response") and through the client's data requests over a canned HTTP reply, both
// by data_request/<group> and by the vehicle_data rollup. Compared with a reading of the
// contract: no record unless the object holds one of the group's keys; absent or null fields read
// as empty, false or 0; a field of another JSON type fails the read; integers exactly as written,
// fractions cut toward zero.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/canned_transport.h"
#include "fuzz/check.h"
#include "tesla/vehicle.h"

namespace {

using nlohmann::json;

// Reads fields as the contract says; `ok` turns false on the first field of another type.
class Reading {
 public:
  explicit Reading(const json& object) : object_(object) {}

  std::string text(const char* key) {
    const json* v = field(key);
    if (v == nullptr) return {};
    if (v->is_string()) return v->get<std::string>();
    ok = false;
    return {};
  }
  bool flag(const char* key) {
    const json* v = field(key);
    if (v == nullptr) return false;
    if (v->is_boolean()) return v->get<bool>();
    ok = false;
    return false;
  }
  double number(const char* key) {
    const json* v = field(key);
    if (v == nullptr) return 0;
    if (v->is_number()) return v->get<double>();
    ok = false;
    return 0;
  }
  std::int64_t integer(const char* key) {
    const json* v = field(key);
    if (v == nullptr) return 0;
    if (v->is_number_unsigned() &&
        v->get<std::uint64_t>() <=
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(v->get<std::uint64_t>());
    if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
    if (v->is_number_float() && std::isfinite(v->get<double>()) &&
        std::fabs(v->get<double>()) < 9e18)
      return static_cast<std::int64_t>(v->get<double>());
    // Floats between 9e18 and 2^63 may go either way.
    if (v->is_number_float() && std::fabs(v->get<double>()) < 9.3e18) open = true;
    ok = false;
    return 0;
  }

  bool ok = true;
  bool open = false;

 private:
  const json* field(const char* key) const {
    const auto it = object_.find(key);
    return it == object_.end() || it->is_null() ? nullptr : &*it;
  }
  const json& object_;
};

bool hasAnyKey(const json& object, std::initializer_list<const char*> keys) {
  if (!object.is_object()) return false;
  for (const char* key : keys) {
    if (object.contains(key)) return true;
  }
  return false;
}

bool sameNumber(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

template <class T>
void compare(const base::Result<std::optional<T>>& got, bool present, Reading& reading,
             const T& want, const char* group, bool (*same)(const T&, const T&)) {
  if (reading.open) return;
  if (!present) {
    fuzz::check(got.has_value() && !got->has_value(), "no record without one of the group's keys");
    return;
  }
  fuzz::check(got.has_value() == reading.ok, "a record fails exactly on a field of another type");
  if (!got) {
    fuzz::check(got.error().message.starts_with(std::string("unexpected ") + group + " reply: "),
                "a failure names the group");
    return;
  }
  fuzz::check(got->has_value() && same(**got, want), "every field as the reply has it");
}

bool sameCharge(const tesla::ChargeState& a, const tesla::ChargeState& b) {
  return a.charging_state == b.charging_state && a.battery_level == b.battery_level &&
         sameNumber(a.battery_range, b.battery_range) && a.charge_limit_soc == b.charge_limit_soc &&
         a.minutes_to_full_charge == b.minutes_to_full_charge &&
         a.conn_charge_cable == b.conn_charge_cable &&
         a.fast_charger_present == b.fast_charger_present &&
         a.fast_charger_brand == b.fast_charger_brand &&
         a.fast_charger_type == b.fast_charger_type && a.battery_heater_on == b.battery_heater_on &&
         a.charge_port_door_open == b.charge_port_door_open;
}

bool sameClimate(const tesla::ClimateState& a, const tesla::ClimateState& b) {
  return sameNumber(a.inside_temp, b.inside_temp) && sameNumber(a.outside_temp, b.outside_temp) &&
         sameNumber(a.driver_temp_setting, b.driver_temp_setting) &&
         sameNumber(a.passenger_temp_setting, b.passenger_temp_setting) &&
         a.is_climate_on == b.is_climate_on &&
         a.is_auto_conditioning_on == b.is_auto_conditioning_on &&
         sameNumber(a.min_avail_temp, b.min_avail_temp) &&
         sameNumber(a.max_avail_temp, b.max_avail_temp);
}

bool sameGui(const tesla::GuiSettings& a, const tesla::GuiSettings& b) {
  return a.gui_temperature_units == b.gui_temperature_units &&
         a.gui_distance_units == b.gui_distance_units &&
         a.gui_charge_rate_units == b.gui_charge_rate_units &&
         a.gui_range_display == b.gui_range_display && a.gui_24_hour_time == b.gui_24_hour_time;
}

void checkCharge(const json& r) {
  const bool present = hasAnyKey(
      r, {"charging_state", "battery_level", "battery_range", "charge_limit_soc",
          "minutes_to_full_charge", "conn_charge_cable", "fast_charger_present",
          "fast_charger_brand", "fast_charger_type", "battery_heater_on", "charge_port_door_open"});
  Reading f(r);
  tesla::ChargeState want;
  if (present) {
    want.charging_state = f.text("charging_state");
    want.battery_level = f.integer("battery_level");
    want.battery_range = f.number("battery_range");
    want.charge_limit_soc = f.integer("charge_limit_soc");
    want.minutes_to_full_charge = f.integer("minutes_to_full_charge");
    want.conn_charge_cable = f.text("conn_charge_cable");
    want.fast_charger_present = f.flag("fast_charger_present");
    want.fast_charger_brand = f.text("fast_charger_brand");
    want.fast_charger_type = f.text("fast_charger_type");
    want.battery_heater_on = f.flag("battery_heater_on");
    want.charge_port_door_open = f.flag("charge_port_door_open");
  }
  compare(tesla::chargeStateFromJson(r), present, f, want, "charge_state", sameCharge);
}

void checkClimate(const json& r) {
  const bool present = hasAnyKey(
      r, {"inside_temp", "outside_temp", "driver_temp_setting", "passenger_temp_setting",
          "is_climate_on", "is_auto_conditioning_on", "min_avail_temp", "max_avail_temp"});
  Reading f(r);
  tesla::ClimateState want;
  if (present) {
    want.inside_temp = f.number("inside_temp");
    want.outside_temp = f.number("outside_temp");
    want.driver_temp_setting = f.number("driver_temp_setting");
    want.passenger_temp_setting = f.number("passenger_temp_setting");
    want.is_climate_on = f.flag("is_climate_on");
    want.is_auto_conditioning_on = f.flag("is_auto_conditioning_on");
    want.min_avail_temp = f.number("min_avail_temp");
    want.max_avail_temp = f.number("max_avail_temp");
  }
  compare(tesla::climateStateFromJson(r), present, f, want, "climate_state", sameClimate);
}

void checkGui(const json& r) {
  const bool present =
      hasAnyKey(r, {"gui_temperature_units", "gui_distance_units", "gui_charge_rate_units",
                    "gui_range_display", "gui_24_hour_time"});
  Reading f(r);
  tesla::GuiSettings want;
  if (present) {
    want.gui_temperature_units = f.text("gui_temperature_units");
    want.gui_distance_units = f.text("gui_distance_units");
    want.gui_charge_rate_units = f.text("gui_charge_rate_units");
    want.gui_range_display = f.text("gui_range_display");
    want.gui_24_hour_time = f.flag("gui_24_hour_time");
  }
  compare(tesla::guiSettingsFromJson(r), present, f, want, "gui_settings", sameGui);
}

void checkAll(const json& r) {
  checkCharge(r);
  checkClimate(r);
  checkGui(r);
}

// What the client makes of the reply: an error text, or the group's part of the response.
struct Expected {
  std::optional<std::string> error;  // the error text, when the contract fixes it
  bool anyError = false;
  const json* part = &kNull;  // pointed to, not copied: a copy recurses as deep as the JSON nests

  static inline const json kNull = nullptr;
};

Expected expectedPart(const json& doc, const std::string& group, bool fromVehicleData) {
  Expected e;
  if (doc.is_discarded() || !doc.is_object()) {
    e.anyError = true;
    e.error = "unexpected " + group + " reply: not a JSON object";
    return e;
  }
  if (const auto error = doc.find("error"); error != doc.end() && !error->is_null()) {
    if (!error->is_string()) {
      e.anyError = true;  // the error value as JSON text
      return e;
    }
    if (!error->get<std::string>().empty()) {
      e.anyError = true;
      e.error = error->get<std::string>();
      return e;
    }
  }
  const auto response = doc.find("response");
  if (response == doc.end() || !(response->is_null() || response->is_object())) {
    e.anyError = true;
    e.error = "unexpected " + group + " reply: no response object";
    return e;
  }
  if (fromVehicleData && response->is_object()) {
    const auto part = response->find(group);
    if (part != response->end()) e.part = &*part;
    return e;
  }
  e.part = &*response;
  return e;
}

template <class T, class Read>
void checkClient(const std::string& body, const json& doc, const std::string& group,
                 bool fromVehicleData, Read read,
                 base::Result<std::optional<T>> (*from)(const json&),
                 bool (*same)(const T&, const T&)) {
  std::vector<tesla::HttpRequest> seen;
  tesla::Settings settings;
  settings.stateFromVehicleData = fromVehicleData;
  auto client = fuzz::cannedClient(fuzz::reply(200, body), seen, settings);
  const tesla::TeslaVehicle vehicle{
      .id = 42, .vehicle_id = 7, .vin = {}, .display_name = {}, .state = "online"};
  const base::Result<std::optional<T>> got = read(client, vehicle);
  fuzz::checkRequests(
      seen, "GET",
      std::string(fuzz::kApiBase) + "/api/1/vehicles/42" +
          (fromVehicleData ? "/vehicle_data?endpoints=" + group : "/data_request/" + group));
  const Expected want = expectedPart(doc, group, fromVehicleData);
  if (want.anyError) {
    fuzz::check(!got.has_value(), "the client fails on a bad reply");
    if (want.error) fuzz::check(got.error().message == *want.error, "the failure's text");
    return;
  }
  // Otherwise the client reads the group's part as the reader does.
  const base::Result<std::optional<T>> direct = from(*want.part);
  fuzz::check(got.has_value() == direct.has_value(), "the client fails as the reader does");
  if (!got) {
    fuzz::check(got.error().message == direct.error().message, "with the reader's text");
    return;
  }
  fuzz::check(got->has_value() == direct->has_value() && (!*got || same(**got, **direct)),
              "the client's record as read directly");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(fuzz::asText(data, size));
  const json doc = json::parse(body, nullptr, false);
  checkAll(doc);
  if (!doc.is_discarded() && doc.is_object()) {
    if (const auto it = doc.find("response"); it != doc.end()) {
      checkAll(*it);
      // The vehicle_data rollup nests each group under its name.
      if (it->is_object()) {
        for (const char* group : {"charge_state", "climate_state", "gui_settings"}) {
          if (const auto part = it->find(group); part != it->end()) checkAll(*part);
        }
      }
    }
  }

  // One group per input, picked by its length, keeps each run to three parses.
  for (const bool fromVehicleData : {false, true}) {
    switch (size % 3) {
      case 0:
        checkClient<tesla::ChargeState>(
            body, doc, "charge_state", fromVehicleData,
            [](tesla::TeslaClient& c, const tesla::TeslaVehicle& v) { return c.chargeState(v); },
            tesla::chargeStateFromJson, sameCharge);
        break;
      case 1:
        checkClient<tesla::ClimateState>(
            body, doc, "climate_state", fromVehicleData,
            [](tesla::TeslaClient& c, const tesla::TeslaVehicle& v) { return c.climateState(v); },
            tesla::climateStateFromJson, sameClimate);
        break;
      default:
        checkClient<tesla::GuiSettings>(
            body, doc, "gui_settings", fromVehicleData,
            [](tesla::TeslaClient& c, const tesla::TeslaVehicle& v) { return c.guiSettings(v); },
            tesla::guiSettingsFromJson, sameGui);
    }
  }
  return 0;
}
