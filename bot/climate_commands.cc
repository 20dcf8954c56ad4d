#include "bot/climate_commands.h"

#include <charconv>
#include <limits>

#include "base/words.h"
#include "bot/reply.h"
#include "bot/vehicle_select.h"

namespace bot {

double displayTemp(double celsius, const std::string& units) {
  return units == "F" ? celsius * 1.8 + 32 : celsius;
}

std::optional<std::int64_t> parseWholeNumber(std::string_view word) {
  // One optional sign, then digits only; from_chars takes a "-" but not a "+".
  const bool plus = !word.empty() && word.front() == '+';
  if (plus) word.remove_prefix(1);
  std::string_view digits = !plus && !word.empty() && word.front() == '-' ? word.substr(1) : word;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> requestedCelsius(std::int64_t value, const std::string& units) {
  if (units != "F") return value;
  std::int64_t shifted, times5;
  if (__builtin_sub_overflow(value, 32, &shifted) || __builtin_mul_overflow(shifted, 5, &times5)) {
    return std::nullopt;
  }
  return times5 / 9;
}

namespace {

constexpr const char* kPreferencesFailure = "There was an error getting your preferences.";
constexpr const char* kClimateStateFailure = "There was an error getting your Climate State.";
constexpr const char* kStartFailure = "There was an error starting your Climate.";

}  // namespace

void currentTemp(const Context& ctx, keybase::ChatMessage m) {
  std::optional<SelectedVehicle> v = getVehicle(ctx, m);
  if (!v) return;
  // Both groups at once: over vehicle_data that is one request instead of two.
  auto read = v->client.guiAndClimate(v->vehicle);
  auto gui = readState(ctx, m, std::move(read.gui), kPreferencesFailure, "GUI settings");
  if (!gui) return;
  auto climate = readState(ctx, m, std::move(read.climate), kClimateStateFailure, "climate state");
  if (!climate) return;
  const double tempSetting = displayTemp(climate->driver_temp_setting, gui->gui_temperature_units);
  const double insideTemp = displayTemp(climate->inside_temp, gui->gui_temperature_units);
  if (climate->is_climate_on) {
    // The slip "Your climate on" is kept on purpose: users and tests know the sentence so.
    reply(ctx, m, "Your climate on and set to %.2f, current temp is: %.2f inside %+v", tempSetting,
          insideTemp, v->vehicle.display_name);
  } else {
    reply(ctx, m, "Your climate off but set to %.2f, current temp is %.2f inside %+v", tempSetting,
          insideTemp, v->vehicle.display_name);
  }
}

void setClimate(const Context& ctx, keybase::ChatMessage m) {
  std::optional<SelectedVehicle> v = getVehicle(ctx, m);
  if (!v) return;
  auto gui =
      readState(ctx, m, v->client.guiSettings(v->vehicle), kPreferencesFailure, "GUI settings");
  if (!gui) return;
  const std::string& units = gui->gui_temperature_units;
  for (const std::string& val : base::splitWords(m.Content.Text->Body)) {
    if (val == "on") {
      if (auto r = v->client.climateOn(v->vehicle); !r)
        return reportFailure(ctx, m, kStartFailure, r.error());
    } else if (val == "off") {
      if (auto r = v->client.climateOff(v->vehicle); !r) {
        return reportFailure(ctx, m, "There was an error turning off your Climate.", r.error());
      }
    } else if (std::optional<std::int64_t> number = parseWholeNumber(val)) {
      std::optional<std::int64_t> temp = requestedCelsius(*number, units);
      if (!temp) {
        reply(ctx, m, "%+v is too far out of range to be a temperature.", val);
        continue;
      }
      if (auto r = v->client.setTemps(v->vehicle, *temp, *temp); !r) {
        return reportFailure(ctx, m, "There was an error setting your Climate.", r.error());
      }
      if (auto r = v->client.climateOn(v->vehicle); !r)
        return reportFailure(ctx, m, kStartFailure, r.error());
    }
  }
  auto climate =
      readState(ctx, m, v->client.climateState(v->vehicle), kClimateStateFailure, "climate state");
  if (!climate) return;
  const double tempSetting = displayTemp(climate->driver_temp_setting, units);
  const double insideTemp = displayTemp(climate->inside_temp, units);
  if (climate->is_climate_on) {
    // The slip "Your climate on" is kept on purpose: users and tests know the sentence so.
    reply(ctx, m, "Your climate on and set to %.2f, current temp is: %.2f", tempSetting,
          insideTemp);
  } else {
    reply(ctx, m, "Your climate off but set to %.0f", tempSetting);
  }
}

}  // namespace bot
