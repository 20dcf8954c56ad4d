#include "tesla/vehicle.h"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>

namespace tesla {

namespace {

using nlohmann::json;

const json* field(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string readString(const json& object, const char* key) {
  const json* v = field(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

bool readBool(const json& object, const char* key) {
  const json* v = field(object, key);
  return v && v->is_boolean() && v->get<bool>();
}

double readDouble(const json& object, const char* key) {
  const json* v = field(object, key);
  if (!v) return 0;
  if (v->is_number_unsigned()) return static_cast<double>(v->get<std::uint64_t>());
  if (v->is_number_integer()) return static_cast<double>(v->get<std::int64_t>());
  if (v->is_number_float()) return v->get<double>();
  return 0;
}

// Integers straight from the parser's 64-bit value, never through double; a fraction is cut.
std::int64_t readInt(const json& object, const char* key) {
  const json* v = field(object, key);
  if (!v) return 0;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? 0
               : static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_float()) {
    const double d = v->get<double>();
    if (std::isfinite(d) && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
  }
  return 0;
}

std::uint64_t readUnsigned(const json& object, const char* key) {
  const json* v = field(object, key);
  if (!v) return 0;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    const auto i = v->get<std::int64_t>();
    return i < 0 ? 0 : static_cast<std::uint64_t>(i);
  }
  return 0;
}

bool hasAny(const json& response, std::initializer_list<const char*> keys) {
  if (!response.is_object()) return false;
  for (const char* key : keys) {
    if (response.contains(key)) return true;
  }
  return false;
}

}  // namespace

TeslaVehicle vehicleFromJson(const json& entry) {
  TeslaVehicle v;
  v.id = readUnsigned(entry, "id");
  if (v.id == 0) {
    const std::string text = readString(entry, "id_s");
    std::uint64_t parsed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec == std::errc() && end == text.data() + text.size()) v.id = parsed;
  }
  v.vehicle_id = readUnsigned(entry, "vehicle_id");
  v.vin = readString(entry, "vin");
  v.display_name = readString(entry, "display_name");
  v.state = readString(entry, "state");
  return v;
}

base::Result<std::vector<TeslaVehicle>> vehiclesFromReply(const json& reply) {
  const json* list = field(reply, "response");
  if (!list || !list->is_array()) {
    return base::fail("unexpected vehicle list reply: no response array");
  }
  std::vector<TeslaVehicle> vehicles;
  vehicles.reserve(list->size());
  for (const json& entry : *list) {
    if (!entry.is_object())
      return base::fail("unexpected vehicle list reply: an entry is no object");
    vehicles.push_back(vehicleFromJson(entry));
  }
  return vehicles;
}

std::optional<ChargeState> chargeStateFromJson(const json& r) {
  if (!hasAny(r, {"charging_state", "battery_level", "battery_range", "charge_limit_soc",
                  "minutes_to_full_charge", "conn_charge_cable", "fast_charger_present",
                  "fast_charger_brand", "fast_charger_type", "battery_heater_on",
                  "charge_port_door_open"})) {
    return std::nullopt;
  }
  ChargeState s;
  s.charging_state = readString(r, "charging_state");
  s.battery_level = readInt(r, "battery_level");
  s.battery_range = readDouble(r, "battery_range");
  s.charge_limit_soc = readInt(r, "charge_limit_soc");
  s.minutes_to_full_charge = readInt(r, "minutes_to_full_charge");
  s.conn_charge_cable = readString(r, "conn_charge_cable");
  s.fast_charger_present = readBool(r, "fast_charger_present");
  s.fast_charger_brand = readString(r, "fast_charger_brand");
  s.fast_charger_type = readString(r, "fast_charger_type");
  s.battery_heater_on = readBool(r, "battery_heater_on");
  s.charge_port_door_open = readBool(r, "charge_port_door_open");
  return s;
}

std::optional<ClimateState> climateStateFromJson(const json& r) {
  if (!hasAny(r,
              {"inside_temp", "outside_temp", "driver_temp_setting", "passenger_temp_setting",
               "is_climate_on", "is_auto_conditioning_on", "min_avail_temp", "max_avail_temp"})) {
    return std::nullopt;
  }
  ClimateState s;
  s.inside_temp = readDouble(r, "inside_temp");
  s.outside_temp = readDouble(r, "outside_temp");
  s.driver_temp_setting = readDouble(r, "driver_temp_setting");
  s.passenger_temp_setting = readDouble(r, "passenger_temp_setting");
  s.is_climate_on = readBool(r, "is_climate_on");
  s.is_auto_conditioning_on = readBool(r, "is_auto_conditioning_on");
  s.min_avail_temp = readDouble(r, "min_avail_temp");
  s.max_avail_temp = readDouble(r, "max_avail_temp");
  return s;
}

std::optional<GuiSettings> guiSettingsFromJson(const json& r) {
  if (!hasAny(r, {"gui_temperature_units", "gui_distance_units", "gui_charge_rate_units",
                  "gui_range_display", "gui_24_hour_time"})) {
    return std::nullopt;
  }
  GuiSettings s;
  s.gui_temperature_units = readString(r, "gui_temperature_units");
  s.gui_distance_units = readString(r, "gui_distance_units");
  s.gui_charge_rate_units = readString(r, "gui_charge_rate_units");
  s.gui_range_display = readString(r, "gui_range_display");
  s.gui_24_hour_time = readBool(r, "gui_24_hour_time");
  return s;
}

}  // namespace tesla
