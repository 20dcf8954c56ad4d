/*
 * Turns the owner API's JSON replies into typed records. Each record is read through a Fields
 * object, which gives defaults for absent fields and remembers the first mistyped one; its
 * result() comes last and gives either the filled record or that error. The state readers have a
 * third answer, an empty optional, for a reply that holds none of their fields. A vehicle without
 * an id is an error, and one unreadable entry fails the whole list.
 */
#include "tesla/vehicle.h"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>

namespace tesla {

namespace {

using nlohmann::json;

// Reads the fields of one record. An absent or null field keeps its default; a field of another
// JSON type makes the whole record unreadable, so that nothing is shown or decided on a value
// that was never really read.
class Fields {
 public:
  Fields(const json& object, const char* record) : object_(object), record_(record) {}

  std::string text(const char* key) {
    const json* v = field(key);
    if (!v) return {};
    if (v->is_string()) return v->get<std::string>();
    // The comma notes the error, then yields a default, so reading goes on and result() reports it
    // at the end.
    return mistyped(key, "a string"), std::string();
  }
  bool flag(const char* key) {
    const json* v = field(key);
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    return mistyped(key, "a boolean"), false;
  }
  double number(const char* key) {
    const json* v = field(key);
    if (!v) return 0;
    if (v->is_number()) return v->get<double>();
    return mistyped(key, "a number"), 0;
  }
  // Integers straight from the parser's 64-bit value, never through double; a fraction is cut.
  std::int64_t integer(const char* key) {
    const json* v = field(key);
    if (!v) return 0;
    if (v->is_number_unsigned()) {
      const auto u = v->get<std::uint64_t>();
      // A value above 2^63 - 1 does not fit and falls through to the error below instead of
      // turning negative.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(u);
      }
    } else if (v->is_number_integer()) {
      return v->get<std::int64_t>();
    } else if (v->is_number_float()) {
      const double d = v->get<double>();
      // The bound lies just under 2^63 (about 9.223e18), from where the cast is undefined; 79.9
      // gives 79 and -1.5 gives -1.
      if (std::isfinite(d) && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
    }
    return mistyped(key, "a whole number"), 0;
  }
  // Unsigned 64-bit, as vehicle ids are; nothing for absent or null.
  std::optional<std::uint64_t> id(const char* key) {
    const json* v = field(key);
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    // The parser stores non-negative integers as unsigned; this takes signed values set in code,
    // and a negative one is refused.
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0) {
      return static_cast<std::uint64_t>(v->get<std::int64_t>());
    }
    return mistyped(key, "an id"), std::nullopt;
  }

  template <class T>
  base::Result<T> result(T value) const {
    if (!error_.empty()) return base::fail(error_);
    return value;
  }

 private:
  const json* field(const char* key) const {
    if (!object_.is_object()) return nullptr;
    const auto it = object_.find(key);
    return it == object_.end() || it->is_null() ? nullptr : &*it;
  }
  void mistyped(const char* key, const char* want) {
    // The first error is kept, such as "unexpected charge_state reply: battery_level is not a
    // whole number".
    if (error_.empty()) {
      error_ = std::string("unexpected ") + record_ + " reply: " + key + " is not " + want;
    }
  }

  // Held by reference and by pointer, so the JSON and the record name must outlive this object.
  const json& object_;
  const char* record_;
  std::string error_;
};

// A key whose value is null counts as present, unlike in Fields::field: {"battery_level": null}
// gives a record of defaults, not an empty optional.
bool hasAny(const json& response, std::initializer_list<const char*> keys) {
  if (!response.is_object()) return false;
  for (const char* key : keys) {
    if (response.contains(key)) return true;
  }
  return false;
}

}  // namespace

base::Result<TeslaVehicle> vehicleFromJson(const json& entry) {
  Fields f(entry, "vehicle list");
  TeslaVehicle v;
  std::optional<std::uint64_t> id = f.id("id");
  // The numeric id comes first, and the text one stands in when it is absent. An id of a wrong
  // type has already left an error in `f`, so the entry fails even if id_s is good.
  if (!id) {
    const std::string text = f.text("id_s");
    std::uint64_t parsed = 0;
    // The whole text has to be digits that fit 64 bits: "12a" stops early, and too large a number
    // sets `ec`.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) id = parsed;
  }
  // A command must go to a vehicle the reply named: without an id there is none.
  if (!id) return base::fail("unexpected vehicle list reply: a vehicle has no id");
  v.id = *id;
  v.vehicle_id = f.id("vehicle_id").value_or(0);
  v.vin = f.text("vin");
  v.display_name = f.text("display_name");
  v.state = f.text("state");
  return f.result(std::move(v));
}

base::Result<std::vector<TeslaVehicle>> vehiclesFromReply(const json& reply) {
  // contains() goes first because operator[] on a const object needs the key to exist.
  const json* list = reply.is_object() && reply.contains("response") ? &reply["response"] : nullptr;
  if (!list || !list->is_array()) {
    return base::fail("unexpected vehicle list reply: no response array");
  }
  std::vector<TeslaVehicle> vehicles;
  vehicles.reserve(list->size());
  for (const json& entry : *list) {
    if (!entry.is_object())
      return base::fail("unexpected vehicle list reply: an entry is no object");
    auto v = vehicleFromJson(entry);
    if (!v) return std::unexpected(v.error());
    vehicles.push_back(std::move(*v));
  }
  return vehicles;
}

base::Result<std::optional<ChargeState>> chargeStateFromJson(const json& r) {
  // These keys mirror the fields read below; one added there belongs here too, or a reply with it
  // alone would pass for no record.
  if (!hasAny(r, {"charging_state", "battery_level", "battery_range", "charge_limit_soc",
                  "minutes_to_full_charge", "conn_charge_cable", "fast_charger_present",
                  "fast_charger_brand", "fast_charger_type", "battery_heater_on",
                  "charge_port_door_open"})) {
    return std::nullopt;
  }
  Fields f(r, "charge_state");
  ChargeState s;
  s.charging_state = f.text("charging_state");
  s.battery_level = f.integer("battery_level");
  s.battery_range = f.number("battery_range");
  s.charge_limit_soc = f.integer("charge_limit_soc");
  s.minutes_to_full_charge = f.integer("minutes_to_full_charge");
  s.conn_charge_cable = f.text("conn_charge_cable");
  s.fast_charger_present = f.flag("fast_charger_present");
  s.fast_charger_brand = f.text("fast_charger_brand");
  s.fast_charger_type = f.text("fast_charger_type");
  s.battery_heater_on = f.flag("battery_heater_on");
  s.charge_port_door_open = f.flag("charge_port_door_open");
  return f.result(std::optional<ChargeState>(std::move(s)));
}

base::Result<std::optional<ClimateState>> climateStateFromJson(const json& r) {
  if (!hasAny(r,
              {"inside_temp", "outside_temp", "driver_temp_setting", "passenger_temp_setting",
               "is_climate_on", "is_auto_conditioning_on", "min_avail_temp", "max_avail_temp"})) {
    return std::nullopt;
  }
  Fields f(r, "climate_state");
  ClimateState s;
  // An absent number comes out as 0, which a caller cannot tell from a real reading of 0.
  s.inside_temp = f.number("inside_temp");
  s.outside_temp = f.number("outside_temp");
  s.driver_temp_setting = f.number("driver_temp_setting");
  s.passenger_temp_setting = f.number("passenger_temp_setting");
  s.is_climate_on = f.flag("is_climate_on");
  s.is_auto_conditioning_on = f.flag("is_auto_conditioning_on");
  s.min_avail_temp = f.number("min_avail_temp");
  s.max_avail_temp = f.number("max_avail_temp");
  return f.result(std::optional<ClimateState>(std::move(s)));
}

base::Result<std::optional<GuiSettings>> guiSettingsFromJson(const json& r) {
  if (!hasAny(r, {"gui_temperature_units", "gui_distance_units", "gui_charge_rate_units",
                  "gui_range_display", "gui_24_hour_time"})) {
    return std::nullopt;
  }
  Fields f(r, "gui_settings");
  GuiSettings s;
  // Units are passed on as the text they came in, with no check against known names; an absent one
  // is an empty string.
  s.gui_temperature_units = f.text("gui_temperature_units");
  s.gui_distance_units = f.text("gui_distance_units");
  s.gui_charge_rate_units = f.text("gui_charge_rate_units");
  s.gui_range_display = f.text("gui_range_display");
  s.gui_24_hour_time = f.flag("gui_24_hour_time");
  return f.result(std::optional<GuiSettings>(std::move(s)));
}

}  // namespace tesla
