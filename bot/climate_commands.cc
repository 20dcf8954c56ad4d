#include "bot/climate_commands.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "base/words.h"
#include "bot/reply.h"
#include "bot/vehicle_select.h"

namespace bot {

// The input is taken as Celsius and only the exact unit "F" converts it: 21.5 becomes 21.5 * 1.8 +
// 32 = 70.7. Any other unit text, an empty one included, leaves the value as it is.
double displayTemp(double celsius, const std::string& units) {
  return units == "F" ? celsius * 1.8 + 32 : celsius;
}

std::optional<std::int64_t> parseWholeNumber(std::string_view word) {
  // One optional sign, then digits only; from_chars takes a "-" but not a "+".
  const bool plus = !word.empty() && word.front() == '+';
  if (plus) word.remove_prefix(1);
  // A "-" counts as the sign only when no "+" was removed, so "+-5" keeps its "-" among the digits
  // and is refused, while "-5" and "+5" pass. `word` itself keeps the "-" for from_chars.
  std::string_view digits = !plus && !word.empty() && word.front() == '-' ? word.substr(1) : word;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  // Digits alone can still overflow: 9223372036854775808 is one past the largest int64 and gives
  // no number, so setClimate skips it like an ordinary word.
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// The integer division drops the fraction toward zero: 70 F gives (70 - 32) * 5 / 9 = 190 / 9 =
// 21.
std::optional<std::int64_t> requestedCelsius(std::int64_t value, const std::string& units) {
  if (units != "F") return value;
  std::int64_t shifted, times5;
  // The subtraction comes first and `||` stops at its overflow, so `shifted` is valid when it is
  // multiplied. Values too near either end of int64 give no result, which setClimate answers with
  // a reply.
  if (__builtin_sub_overflow(value, 32, &shifted) || __builtin_mul_overflow(shifted, 5, &times5)) {
    return std::nullopt;
  }
  return times5 / 9;
}

namespace {

constexpr const char* kPreferencesFailure = "There was an error getting your preferences.";
constexpr const char* kClimateStateFailure = "There was an error getting your Climate State.";
constexpr const char* kStartFailure = "There was an error starting your Climate.";
constexpr const char* kOffFailure = "There was an error turning off your Climate.";
constexpr const char* kSetFailure = "There was an error setting your Climate.";

// Climate values one message may hold: each is a command to the car, and a reply or two.
constexpr std::size_t kMostClimateValues = 8;

bool isClimateValue(const std::string& word) {
  return word == "on" || word == "off" || parseWholeNumber(word).has_value();
}

// A temperature with a unit after it ("21C", "70°F"), which the clear mode refuses rather than
// ignores.
bool hasUnit(std::string_view word) {
  for (std::string_view unit : {"°C", "°F", "°c", "°f", "C", "F", "c", "f"}) {
    if (word.size() > unit.size() && word.ends_with(unit) &&
        parseWholeNumber(word.substr(0, word.size() - unit.size()))) {
      return true;
    }
  }
  return false;
}

// The range of temperatures Tesla's cars take, in the display's unit.
std::pair<std::int64_t, std::int64_t> carRange(const std::string& units) {
  return units == "F" ? std::pair<std::int64_t, std::int64_t>{59, 82}
                      : std::pair<std::int64_t, std::int64_t>{15, 28};
}

std::string unitName(const std::string& units) {
  return units == "F" ? "F" : "C";
}

// The climate's state in clear mode's words.
void answerClimate(const Context& ctx, const keybase::ChatMessage& m, const SelectedVehicle& v,
                   const std::string& units, const tesla::ClimateState& climate) {
  const ReplyTexts& t = replyTexts();
  const std::string unit = unitName(units);
  answer(ctx, m,
         base::format(climate.is_climate_on ? t.climateOn : t.climateOff,
                      carWords(&v.car).possessiveStart,
                      displayTemp(climate.driver_temp_setting, units), unit,
                      displayTemp(climate.inside_temp, units), unit),
         "done", &v.car);
}

// Clear mode: one value (on, off or a whole temperature in the display's unit and the car's
// range), then the car's name if any; anything else is refused before a command is sent.
void setClimateClearly(const Context& ctx, const keybase::ChatMessage& m) {
  const ReplyTexts& t = replyTexts();
  const std::vector<std::string> parts = base::splitWords(m.Content.Text->Body);
  std::string value;
  for (std::size_t i = 1; i < parts.size() && value.empty(); ++i) value = parts[i];
  if (!value.empty() && !isClimateValue(value)) {
    answer(ctx, m, hasUnit(value) ? t.climateUnit : t.climateUsage, "refused: no climate value");
    return;
  }
  std::optional<SelectedVehicle> v = getVehicle(ctx, m, value.empty() ? 0 : 1);
  if (!v) return;
  const FailureAbout about{.car = &v->car};
  auto gui = readState(ctx, m, v->client.guiSettings(v->vehicle), kPreferencesFailure,
                       "GUI settings", &v->car);
  if (!gui) return;
  const std::string& units = gui->gui_temperature_units;
  if (value == "on") {
    if (auto r = v->client.climateOn(v->vehicle); !r) {
      return reportFailure(ctx, m, kStartFailure, r.error(), about);
    }
  } else if (value == "off") {
    if (auto r = v->client.climateOff(v->vehicle); !r) {
      return reportFailure(ctx, m, kOffFailure, r.error(), about);
    }
  } else if (!value.empty()) {
    const std::int64_t number = *parseWholeNumber(value);
    const auto [low, high] = carRange(units);
    if (number < low || number > high) {
      answer(ctx, m, base::format(t.climateRange, low, high, unitName(units)),
             "refused: out of the car's range", &v->car);
      return;
    }
    const std::int64_t celsius = *requestedCelsius(number, units);
    if (auto r = v->client.setTemps(v->vehicle, celsius, celsius); !r) {
      return reportFailure(ctx, m, kSetFailure, r.error(), about);
    }
    if (auto r = v->client.climateOn(v->vehicle); !r) {
      return reportFailure(ctx, m, kStartFailure, r.error(), about);
    }
  }
  auto climate = readState(ctx, m, v->client.climateState(v->vehicle), kClimateStateFailure,
                           "climate state", &v->car);
  if (!climate) return;
  answerClimate(ctx, m, *v, units, *climate);
}

}  // namespace

void currentTemp(const Context& ctx, keybase::ChatMessage m) {
  std::optional<SelectedVehicle> v = getVehicle(ctx, m);
  if (!v) return;
  // Both groups at once: over vehicle_data that is one request instead of two.
  auto read = v->client.guiAndClimate(v->vehicle);
  auto gui = readState(ctx, m, std::move(read.gui), kPreferencesFailure, "GUI settings", &v->car);
  if (!gui) return;
  auto climate =
      readState(ctx, m, std::move(read.climate), kClimateStateFailure, "climate state", &v->car);
  if (!climate) return;
  if (clearReplies(ctx)) return answerClimate(ctx, m, *v, gui->gui_temperature_units, *climate);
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
  if (clearReplies(ctx)) return setClimateClearly(ctx, m);
  const std::vector<std::string> words = base::splitWords(m.Content.Text->Body);
  if (std::count_if(words.begin(), words.end(), isClimateValue) >
      static_cast<std::ptrdiff_t>(kMostClimateValues)) {
    reply(ctx, m, replyTexts().tooManyValues, kMostClimateValues);
    return;
  }
  std::optional<SelectedVehicle> v = getVehicle(ctx, m);
  if (!v) return;
  auto gui =
      readState(ctx, m, v->client.guiSettings(v->vehicle), kPreferencesFailure, "GUI settings");
  if (!gui) return;
  const std::string& units = gui->gui_temperature_units;
  for (const std::string& val : words) {
    if (val == "on") {
      if (auto r = v->client.climateOn(v->vehicle); !r)
        return reportFailure(ctx, m, kStartFailure, r.error());
    } else if (val == "off") {
      if (auto r = v->client.climateOff(v->vehicle); !r) {
        return reportFailure(ctx, m, kOffFailure, r.error());
      }
    } else if (std::optional<std::int64_t> number = parseWholeNumber(val)) {
      std::optional<std::int64_t> temp = requestedCelsius(*number, units);
      if (!temp) {
        reply(ctx, m, "%+v is too far out of range to be a temperature.", val);
        continue;
      }
      if (auto r = v->client.setTemps(v->vehicle, *temp, *temp); !r) {
        return reportFailure(ctx, m, kSetFailure, r.error());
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
