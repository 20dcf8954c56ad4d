// The texts and conversions behind the charge and climate replies.
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "bot/charge_commands.h"
#include "bot/climate_commands.h"
#include "harness.h"
#include "tesla/internal/records.h"

namespace {

using bot::chargeReport;

// Five fields are set and the rest keep their defaults. The cases rely on the flags among them
// starting out false, since a line such as Fast Charger appears only once a case turns its flag
// on.
tesla::ChargeState connected() {
  tesla::ChargeState cs;
  cs.charging_state = "Charging";
  cs.battery_level = 80;
  cs.battery_range = 245.67;
  cs.minutes_to_full_charge = 45;
  cs.conn_charge_cable = "IEC";
  return cs;
}

// Whole strings are compared, so the line breaks, the place of the closing fence and the blank
// after each final sentence all count.
TEST(ChargeReport, PiecesInOrder) {
  struct Case {
    const char* name;
    tesla::ChargeState cs;
    std::string expected;
  };
  tesla::ChargeState full = connected();
  full.fast_charger_present = true;
  full.fast_charger_brand = "Tesla";
  full.fast_charger_type = "Supercharger";
  full.battery_heater_on = true;
  full.charge_port_door_open = true;
  // The state Disconnected drops every line from Charging State down, even the fast charger's,
  // although its flag is set here.
  tesla::ChargeState disconnected = connected();
  disconnected.charging_state = "Disconnected";
  disconnected.fast_charger_present = true;
  disconnected.battery_range = 250;
  // Brand and type are joined by one space even when the brand is empty, hence the two spaces
  // before CCS. The range prints in short general form: 1e6 becomes 1e+06.
  tesla::ChargeState noBrand = connected();
  noBrand.fast_charger_present = true;
  noBrand.fast_charger_type = "CCS";
  noBrand.battery_range = 1e6;
  // The state is matched by case, so this one still gets the full set of lines.
  tesla::ChargeState lowerCase = connected();
  lowerCase.charging_state = "disconnected";
  lowerCase.battery_heater_on = true;
  // Defaults print as empty text and 0. An empty state is not Disconnected, so its lines stay.
  tesla::ChargeState empty;
  const Case cases[] = {
      {"full", full,
       "Status for Red 100%: ```\nCurrent Charge: 80 (245.67mi)\nCharging State: Charging\n"
       "Time to full: 45min\nConnected Cable: IEC\nFast Charger: Tesla Supercharger```\n"
       "The battery heater is on. The charge port is open. "},
      {"disconnected", disconnected, "Status for Red 100%: ```\nCurrent Charge: 80 (250mi)```\n"},
      {"fast charger without brand", noBrand,
       "Status for Red 100%: ```\nCurrent Charge: 80 (1e+06mi)\nCharging State: Charging\n"
       "Time to full: 45min\nConnected Cable: IEC\nFast Charger:  CCS```\n"},
      {"other case of Disconnected", lowerCase,
       "Status for Red 100%: ```\nCurrent Charge: 80 (245.67mi)\nCharging State: disconnected\n"
       "Time to full: 45min\nConnected Cable: IEC```\nThe battery heater is on. "},
      {"nothing read", empty,
       "Status for Red 100%: ```\nCurrent Charge: 0 (0mi)\nCharging State: \nTime to full: 0min\n"
       "Connected Cable: ```\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chargeReport("Red 100%", c.cs), c.expected);
  }
}

TEST(ChargeReport, FromTheRealChargeStateSample) {
  auto j = nlohmann::json::parse(harness::fixture("tesla/charge_state.json"));
  auto cs = tesla::chargeStateFromJson(j["response"]);
  // The outer value tells whether the conversion worked, the inner one whether it holds a state.
  // Both must hold before the double dereference below.
  ASSERT_TRUE(cs && *cs);
  EXPECT_EQ(chargeReport("Model 3", **cs),
            "Status for Model 3: ```\nCurrent Charge: 90 (224.47mi)\nCharging State: Complete\n"
            "Time to full: 0min\nConnected Cable: SAE```\nThe charge port is open. ");
}

// Fahrenheit is Celsius * 9 / 5 + 32, so 20.5 gives 36.9 + 32 = 68.9.
TEST(Climate, DisplayConversion) {
  EXPECT_EQ(base::format("%.2f", bot::displayTemp(22.0, "F")), "71.60");
  EXPECT_EQ(base::format("%.2f", bot::displayTemp(20.5, "F")), "68.90");
  EXPECT_EQ(base::format("%.0f", bot::displayTemp(22.0, "F")), "72");
  EXPECT_EQ(base::format("%.0f", bot::displayTemp(22.5, "F")), "72");  // 72.5, half to even
  // Only the exact unit "F" converts; any other text leaves the Celsius value as it is.
  EXPECT_EQ(bot::displayTemp(22.0, "f"), 22.0);
  EXPECT_EQ(bot::displayTemp(22.0, ""), 22.0);
}

// The whole word must be a decimal number with at most one sign. A leading zero does not mean
// octal, and a value one past either end of the 64-bit range gives nothing instead of wrapping or
// being clamped.
TEST(Climate, TemperatureWords) {
  struct Case {
    const char* word;
    std::optional<std::int64_t> number;
  } cases[] = {{"70", 70},
               {"+70", 70},
               {"070", 70},
               {"-5", -5},
               {"0", 0},
               {"72.5", std::nullopt},
               {"72F", std::nullopt},
               {"seventy", std::nullopt},
               {"", std::nullopt},
               {"+", std::nullopt},
               {"-", std::nullopt},
               {"++7", std::nullopt},
               {"+-7", std::nullopt},
               {" 7", std::nullopt},
               {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
               {"9223372036854775808", std::nullopt},
               {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(bot::parseWholeNumber(c.word), c.number);
  }
}

// The formula is (value - 32) * 5 / 9. For 64 that is 160 / 9 = 17.8, cut to 17; for 20 it is -60
// / 9 = -6.7, cut to -6, where rounding down would give -7. The 64-bit extremes would overflow on
// the way and give nothing in F, while in C no arithmetic is done and the largest value passes
// through.
TEST(Climate, InputConversionTruncatesTowardZero) {
  struct Case {
    std::int64_t value;
    const char* units;
    std::optional<std::int64_t> celsius;
  } cases[] = {
      {64, "F", 17},
      {70, "F", 21},
      {72, "F", 22},
      {32, "F", 0},
      {20, "F", -6},
      {21, "C", 21},
      {21, "", 21},
      {std::numeric_limits<std::int64_t>::max(), "F", std::nullopt},
      {std::numeric_limits<std::int64_t>::min(), "F", std::nullopt},
      {std::numeric_limits<std::int64_t>::max(), "C", std::numeric_limits<std::int64_t>::max()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(bot::requestedCelsius(c.value, c.units), c.celsius);
  }
}

}  // namespace
