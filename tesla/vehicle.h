#pragma once
// Records of the owner API as the bot reads them. Reading never throws.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace tesla {

struct TeslaVehicle {
  std::uint64_t id = 0;  // addresses the vehicle in /api/1/vehicles/{id}/…; can exceed 2^53
  std::uint64_t vehicle_id = 0;
  std::string vin;
  std::string display_name;
  std::string state;  // online, asleep, offline
};

struct ChargeState {
  std::string charging_state;
  std::int64_t battery_level = 0;
  double battery_range = 0;
  std::int64_t charge_limit_soc = 0;
  std::int64_t minutes_to_full_charge = 0;
  std::string conn_charge_cable;
  bool fast_charger_present = false;
  std::string fast_charger_brand;
  std::string fast_charger_type;
  bool battery_heater_on = false;
  bool charge_port_door_open = false;
};

struct ClimateState {
  double inside_temp = 0;
  double outside_temp = 0;
  double driver_temp_setting = 0;
  double passenger_temp_setting = 0;
  bool is_climate_on = false;
  bool is_auto_conditioning_on = false;
  double min_avail_temp = 0;
  double max_avail_temp = 0;
};

struct GuiSettings {
  std::string gui_temperature_units;
  std::string gui_distance_units;
  std::string gui_charge_rate_units;
  std::string gui_range_display;
  bool gui_24_hour_time = false;
};

// Records are read leniently about what is missing and strictly about what is wrong: an absent
// or null key reads as empty, 0 or false, while a key of another JSON type fails the read, so
// that nothing is shown or decided on a value that was never really there.

// One entry of the vehicle list; `id` falls back to `id_s`, and an entry with neither fails.
base::Result<TeslaVehicle> vehicleFromJson(const nlohmann::json& entry);
// The whole list reply: an object whose `response` is an array of objects.
base::Result<std::vector<TeslaVehicle>> vehiclesFromReply(const nlohmann::json& reply);

// A group's record from the `response` of a state reply: nothing when it is not an object or
// holds none of the group's keys.
base::Result<std::optional<ChargeState>> chargeStateFromJson(const nlohmann::json& response);
base::Result<std::optional<ClimateState>> climateStateFromJson(const nlohmann::json& response);
base::Result<std::optional<GuiSettings>> guiSettingsFromJson(const nlohmann::json& response);

}  // namespace tesla
