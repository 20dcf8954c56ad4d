#pragma once
// Records of the owner API as the bot reads them: only the fields a handler shows or decides on.
// A reply's other fields are not read at all, so a value there of an unexpected type changes
// nothing. Reading them is tesla/internal/records.h.
#include <cstdint>
#include <string>

namespace tesla {

struct TeslaVehicle {
  std::uint64_t id = 0;  // addresses the vehicle in /api/1/vehicles/{id}/…; can exceed 2^53
  std::string vin;
  std::string display_name;
  // As Tesla last saw the car: "online", "asleep" or "offline" (a sleeping car of 2024 on says
  // offline). Reading it never wakes the car.
  std::string state;
};

struct ChargeState {
  std::string charging_state;
  std::int64_t battery_level = 0;
  double battery_range = 0;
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
  double driver_temp_setting = 0;
  bool is_climate_on = false;
};

struct GuiSettings {
  std::string gui_temperature_units;
};

}  // namespace tesla
