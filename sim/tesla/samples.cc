/*
 * Supplies default contents for a vehicle's state groups. Each group is a JSON literal that
 * sampleGroup parses on request, while groupNames lists the names for code that walks all the
 * groups. The two are tied together only by matching strings, so a new group needs a literal, a
 * branch in sampleGroup and an entry in groupNames. The values are fixed, timestamps included, and
 * nothing here brings them up to date. The literals are checked when parsed at run time, so a
 * mistake in one still builds.
 */
#include "sim/tesla/samples.h"

namespace sim {

namespace {

// Tesla's documented sample replies, so that a scenario need only name what it changes.

// the documented charge_state reply
constexpr const char* k_charge_state = R"json({
  "battery_heater_on": false,
  "battery_level": 90,
  "battery_range": 224.47,
  "charge_amps": 12,
  "charge_current_request": 40,
  "charge_current_request_max": 40,
  "charge_enable_request": true,
  "charge_energy_added": 29.41,
  "charge_limit_soc": 90,
  "charge_limit_soc_max": 100,
  "charge_limit_soc_min": 50,
  "charge_limit_soc_std": 90,
  "charge_miles_added_ideal": 118.5,
  "charge_miles_added_rated": 95.0,
  "charge_port_cold_weather_mode": null,
  "charge_port_color": "<invalid>",
  "charge_port_door_open": true,
  "charge_port_latch": "Engaged",
  "charge_rate": 0.0,
  "charge_to_max_range": false,
  "charger_actual_current": 0,
  "charger_phases": null,
  "charger_pilot_current": 40,
  "charger_power": 0,
  "charger_voltage": 0,
  "charging_state": "Complete",
  "conn_charge_cable": "SAE",
  "est_battery_range": 171.24,
  "fast_charger_brand": "<invalid>",
  "fast_charger_present": false,
  "fast_charger_type": "<invalid>",
  "ideal_battery_range": 280.59,
  "managed_charging_active": false,
  "managed_charging_start_time": null,
  "managed_charging_user_canceled": false,
  "max_range_charge_counter": 0,
  "minutes_to_full_charge": 0,
  "not_enough_power_to_heat": false,
  "off_peak_charging_enabled": false,
  "off_peak_charging_times": "all_week",
  "off_peak_hours_end_time": 360,
  "preconditioning_enabled": false,
  "preconditioning_times": "all_week",
  "scheduled_charging_mode": "Off",
  "scheduled_charging_pending": false,
  "scheduled_charging_start_time": null,
  "scheduled_charging_start_time_app": 665,
  "scheduled_departure_time": 1652090400,
  "scheduled_departure_time_minutes": 720,
  "supercharger_session_trip_planner": false,
  "time_to_full_charge": 0.0,
  "timestamp": 1604977209418,
  "trip_charging": false,
  "usable_battery_level": 90,
  "user_charge_enable_request": null
})json";

// the documented climate_state reply
constexpr const char* k_climate_state = R"json({
  "allow_cabin_overheat_protection": true,
  "auto_seat_climate_left": true,
  "auto_seat_climate_right": false,
  "battery_heater": false,
  "battery_heater_no_power": false,
  "cabin_overheat_protection": "FanOnly",
  "cabin_overheat_protection_actively_cooling": false,
  "climate_keeper_mode": "off",
  "cop_activation_temperature": "High",
  "defrost_mode": 0,
  "driver_temp_setting": 22.8,
  "fan_status": 0,
  "hvac_auto_request": "On",
  "inside_temp": 27.0,
  "is_auto_conditioning_on": false,
  "is_climate_on": false,
  "is_front_defroster_on": false,
  "is_preconditioning": false,
  "is_rear_defroster_on": false,
  "left_temp_direction": -232,
  "max_avail_temp": 28.0,
  "min_avail_temp": 15.0,
  "outside_temp": 23.0,
  "passenger_temp_setting": 22.8,
  "remote_heater_control_enabled": false,
  "right_temp_direction": -232,
  "seat_heater_left": 0,
  "seat_heater_right": 0,
  "side_mirror_heaters": false,
  "supports_fan_only_cabin_overheat_protection": true,
  "timestamp": 1604977244530,
  "wiper_blade_heater": false
})json";

// the documented gui_settings reply
constexpr const char* k_gui_settings = R"json({
  "gui_24_hour_time": false,
  "gui_charge_rate_units": "mi/hr",
  "gui_distance_units": "mi/hr",
  "gui_range_display": "Rated",
  "gui_temperature_units": "F",
  "show_range_units": true,
  "timestamp": 1543187561462
})json";

// from the documented vehicle_data rollup
constexpr const char* k_drive_state = R"json({
  "gps_as_of": 1607623884,
  "heading": 5,
  "latitude": 33.111111,
  "longitude": -88.111111,
  "native_latitude": 33.111111,
  "native_location_supported": 1,
  "native_longitude": -88.111111,
  "native_type": "wgs",
  "power": -9,
  "shift_state": null,
  "speed": null,
  "timestamp": 1607623897515
})json";

// from the documented vehicle_data rollup
constexpr const char* k_vehicle_state = R"json({
  "api_version": 13,
  "autopark_state_v2": "standby",
  "autopark_style": "standard",
  "calendar_supported": true,
  "car_version": "2020.48.10 f8900cddd03a",
  "center_display_state": 0,
  "df": 0,
  "dr": 0,
  "fd_window": 0,
  "fp_window": 0,
  "ft": 0,
  "homelink_device_count": 2,
  "homelink_nearby": true,
  "is_user_present": false,
  "last_autopark_error": "no_error",
  "locked": false,
  "media_state": {
    "remote_control_enabled": true
  },
  "notifications_supported": true,
  "odometer": 57869.762487,
  "parsed_calendar_supported": true,
  "pf": 0,
  "pr": 0,
  "rd_window": 0,
  "remote_start": false,
  "remote_start_enabled": true,
  "remote_start_supported": true,
  "rp_window": 0,
  "rt": 0,
  "sentry_mode": false,
  "sentry_mode_available": true,
  "smart_summon_available": true,
  "software_update": {
    "download_perc": 0,
    "expected_duration_sec": 2700,
    "install_perc": 1,
    "status": "",
    "version": ""
  },
  "speed_limit_mode": {
    "active": false,
    "current_limit_mph": 85.0,
    "max_limit_mph": 90,
    "min_limit_mph": 50,
    "pin_code_set": false
  },
  "summon_standby_mode_enabled": false,
  "sun_roof_percent_open": 0,
  "sun_roof_state": "closed",
  "timestamp": 1607623897515,
  "valet_mode": false,
  "valet_pin_needed": true,
  "vehicle_name": null
})json";

// from the documented vehicle_data rollup
constexpr const char* k_vehicle_config = R"json({
  "can_accept_navigation_requests": true,
  "can_actuate_trunks": true,
  "car_special_type": "base",
  "car_type": "models2",
  "charge_port_type": "US",
  "default_charge_to_max": false,
  "ece_restrictions": false,
  "eu_vehicle": false,
  "exterior_color": "White",
  "has_air_suspension": true,
  "has_ludicrous_mode": false,
  "motorized_charge_port": true,
  "plg": true,
  "rear_seat_heaters": 0,
  "rear_seat_type": 0,
  "rhd": false,
  "roof_color": "None",
  "seat_type": 2,
  "spoiler_type": "None",
  "sun_roof_installed": 2,
  "third_row_seats": "None",
  "timestamp": 1607623897515,
  "trim_badging": "p90d",
  "use_range_badging": false,
  "wheel_type": "AeroTurbine19"
})json";

}  // namespace

// The returned reference stays valid until the program ends. vehicleData walks this list and
// copies each selected group out of the vehicle's doc, so the order here is the order in which
// groups are looked up, and a name added here must also exist in every vehicle's doc. With
// endpoints=gui_settings the walk passes over five names and copies one.
const std::vector<std::string>& groupNames() {
  // Built once, on the first call; the language makes that safe when several threads arrive
  // together. The list is const afterwards, so it can be read without a lock.
  static const std::vector<std::string> names = {"drive_state",  "climate_state", "charge_state",
                                                 "gui_settings", "vehicle_state", "vehicle_config"};
  return names;
}

// Finds the literal for the name and parses it anew, so the caller owns the result and can change
// it without affecting later calls. sampleGroup("charge_state") gives an object with battery_level
// 90 and charge_limit_soc 90. The match is exact: "Charge_State" or a name with a blank at its end
// gives an empty object. Numbers keep their written kind, so 90 stays an integer and 95.0 a
// floating-point value.
Json sampleGroup(std::string_view name) {
  // Stays null unless a name below matches. The names all differ, so at most one branch assigns it
  // and their order does not matter.
  const char* text = nullptr;
  if (name == "charge_state") text = k_charge_state;
  if (name == "climate_state") text = k_climate_state;
  if (name == "gui_settings") text = k_gui_settings;
  if (name == "drive_state") text = k_drive_state;
  if (name == "vehicle_state") text = k_vehicle_state;
  if (name == "vehicle_config") text = k_vehicle_config;
  // Has to come before the parse, which needs a real string. An empty object, unlike null, lets
  // the caller go on treating the result as a set of fields, but it gives no sign that the name
  // was unknown.
  if (text == nullptr) return Json::object();
  // The last argument turns exceptions off, so bad text yields a discarded value instead of a
  // throw. Standard JSON is expected: one trailing comma or comment added to a literal would spoil
  // the whole group, not just the field beside it.
  Json sample = Json::parse(text, nullptr, false);
  // A discarded value is not an object, so a literal that fails to parse ends up as the same empty
  // object as an unknown name. After editing a sample, check that its group still comes back with
  // fields, since no error is raised here.
  return sample.is_object() ? sample : Json::object();
}

}  // namespace sim
