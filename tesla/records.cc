#include <charconv>
#include <cmath>
#include <limits>

#include "tesla/internal/records.h"

namespace tesla {

namespace {

using nlohmann::json;

// Reads the fields of one record out of a JSON object. An absent or null field keeps its
// default; a field of another JSON type makes the whole record unreadable, so that nothing is
// shown or decided on a value that was never really read. It also notes whether the object held
// any of the fields asked for at all, which tells a state group's record from its absence.
class RecordReader {
 public:
  RecordReader(const json& object, const char* record) : object_(object), record_(record) {}

  std::string text(const char* key) {
    const json* v = field(key);
    if (!v) return {};
    if (v->is_string()) return v->get<std::string>();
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
  // Integers straight from the parser's 64-bit value, never through double. A number written
  // with a point or an exponent passes only when it is whole (78.0, 7.8e1): a fraction (78.9) is
  // a mistyped field, not a value to cut.
  std::int64_t integer(const char* key) {
    const json* v = field(key);
    if (!v) return 0;
    if (v->is_number_unsigned()) {
      const auto u = v->get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(u);
      }
    } else if (v->is_number_integer()) {
      return v->get<std::int64_t>();
    } else if (v->is_number_float()) {
      const double d = v->get<double>();
      if (std::isfinite(d) && std::fabs(d) < 9.2e18 && std::trunc(d) == d) {
        return static_cast<std::int64_t>(d);
      }
    }
    return mistyped(key, "a whole number"), 0;
  }
  // Unsigned 64-bit, as vehicle ids are; nothing for absent or null.
  std::optional<std::uint64_t> id(const char* key) {
    const json* v = field(key);
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0) {
      return static_cast<std::uint64_t>(v->get<std::int64_t>());
    }
    return mistyped(key, "an id"), std::nullopt;
  }

  // Whether any field asked for so far was there, null included.
  bool sawAny() const { return sawAny_; }

  template <class T>
  base::Result<T> result(T value) const {
    if (!error_.empty()) return base::fail(error_);
    return value;
  }

 private:
  const json* field(const char* key) {
    if (!object_.is_object()) return nullptr;
    const auto it = object_.find(key);
    if (it == object_.end()) return nullptr;
    sawAny_ = true;
    return it->is_null() ? nullptr : &*it;
  }
  void mistyped(const char* key, const char* want) {
    if (error_.empty()) {
      error_ = std::string("unexpected ") + record_ + " reply: " + key + " is not " + want;
    }
  }

  const json& object_;
  const char* record_;
  std::string error_;
  bool sawAny_ = false;
};

// A state group's record, or nothing when the object held none of its fields.
template <class T>
base::Result<std::optional<T>> groupRecord(const RecordReader& reader, T record) {
  if (!reader.sawAny()) return std::nullopt;
  return reader.result(std::optional<T>(std::move(record)));
}

}  // namespace

base::Result<TeslaVehicle> vehicleFromJson(const json& entry) {
  RecordReader f(entry, "vehicle list");
  TeslaVehicle v;
  std::optional<std::uint64_t> id = f.id("id");
  if (!id) {
    const std::string text = f.text("id_s");
    std::uint64_t parsed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) id = parsed;
  }
  // A command must go to a vehicle the reply named: without an id there is none.
  if (!id) return base::fail("unexpected vehicle list reply: a vehicle has no id");
  v.id = *id;
  v.vin = f.text("vin");
  v.display_name = f.text("display_name");
  // Read leniently: a state of another type reads as unknown, and never costs the whole list.
  if (const auto state = entry.find("state"); state != entry.end() && state->is_string()) {
    v.state = state->get<std::string>();
  }
  return f.result(std::move(v));
}

base::Result<std::vector<TeslaVehicle>> vehiclesFromReply(const json& reply) {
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

base::Result<std::vector<TeslaVehicle>> vehiclesFromProducts(const json& reply) {
  const json* list = reply.is_object() && reply.contains("response") ? &reply["response"] : nullptr;
  if (!list || !list->is_array()) {
    return base::fail("unexpected product list reply: no response array");
  }
  std::vector<TeslaVehicle> vehicles;
  for (const json& entry : *list) {
    if (!entry.is_object())
      return base::fail("unexpected product list reply: an entry is no object");
    // Before any id is read: an energy site's id is a text and would fail the read.
    if (!entry.contains("vehicle_id")) continue;
    auto v = vehicleFromJson(entry);
    if (!v) return std::unexpected(v.error());
    vehicles.push_back(std::move(*v));
  }
  return vehicles;
}

base::Result<std::optional<ChargeState>> chargeStateFromJson(const json& r) {
  RecordReader f(r, "charge_state");
  ChargeState s;
  s.charging_state = f.text("charging_state");
  s.battery_level = f.integer("battery_level");
  s.battery_range = f.number("battery_range");
  s.minutes_to_full_charge = f.integer("minutes_to_full_charge");
  s.conn_charge_cable = f.text("conn_charge_cable");
  s.fast_charger_present = f.flag("fast_charger_present");
  s.fast_charger_brand = f.text("fast_charger_brand");
  s.fast_charger_type = f.text("fast_charger_type");
  s.battery_heater_on = f.flag("battery_heater_on");
  s.charge_port_door_open = f.flag("charge_port_door_open");
  return groupRecord(f, std::move(s));
}

base::Result<std::optional<ClimateState>> climateStateFromJson(const json& r) {
  RecordReader f(r, "climate_state");
  ClimateState s;
  s.inside_temp = f.number("inside_temp");
  s.driver_temp_setting = f.number("driver_temp_setting");
  s.is_climate_on = f.flag("is_climate_on");
  return groupRecord(f, s);
}

base::Result<std::optional<GuiSettings>> guiSettingsFromJson(const json& r) {
  RecordReader f(r, "gui_settings");
  GuiSettings s;
  s.gui_temperature_units = f.text("gui_temperature_units");
  return groupRecord(f, std::move(s));
}

}  // namespace tesla
