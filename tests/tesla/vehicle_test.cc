/*
 * Checks how owner API replies turn into vehicle and state records, from recorded fixtures and
 * small inline JSON, without a client or a simulator. A vehicle list either reads as a whole or
 * fails. A state group has three outcomes that the tests keep apart: an error for a field of the
 * wrong type, success without a record when no key in use is present, and a record in which nulls
 * read as empty values. Fields that no handler uses must influence none of these.
 */
#include <gtest/gtest.h>

#include "fixtures.h"
#include "tesla/internal/records.h"

namespace tesla {
namespace {

using nlohmann::json;

json parsed(const std::string& text) {
  return json::parse(text);
}

TEST(Vehicle, KeepsSixtyFourBitIdsExactly) {
  auto list = vehiclesFromReply(parsed(fixture("vehicles_cassette.json")));
  ASSERT_TRUE(list.has_value()) << list.error().message;
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].id, 1514029006966957156u);  // above 2^53: a double would round it
  EXPECT_EQ((*list)[0].vin, "5YJSA1CN5CFP01657");
  EXPECT_EQ((*list)[0].display_name, "Nikola");

  // The largest unsigned 64-bit value, 2^64 - 1, must pass unchanged; a signed type could not hold
  // it.
  EXPECT_EQ(vehicleFromJson(parsed(R"({"id":18446744073709551615})"))->id, 18446744073709551615u);
  // A parser without big numbers may only have id_s.
  EXPECT_EQ(vehicleFromJson(parsed(R"({"id":null,"id_s":"1514029006966957157"})"))->id,
            1514029006966957157u);
}

TEST(Vehicle, ListKeepsOrderAndReadsNullsAsEmpty) {
  // The ids run 2 then 1, so a list sorted by id would fail here. The two adjacent raw strings
  // join into a single document.
  auto list = vehiclesFromReply(parsed(R"({"response":[{"id":2,"vin":"B","display_name":"second"},)"
                                       R"({"id":1,"vin":null,"display_name":null}],"count":2})"));
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].display_name, "second");
  EXPECT_EQ((*list)[1].id, 1u);
  EXPECT_EQ((*list)[1].vin, "");
  EXPECT_EQ((*list)[1].display_name, "");
}

// A command must never go to a vehicle the reply did not name, nor show a name it did not give;
// what no handler uses may hold anything.
TEST(Vehicle, OnlyTheIdAndTheShownFieldsAreTypeChecked) {
  // The entries cover an id that is missing, not numeric, negative, or too large with an id_s that
  // is no number either. After them come shown fields of the wrong type, and last two entries
  // whose odd values sit only in fields not in use.
  const struct {
    const char* entry;
    bool readable;
  } cases[] = {
      {R"({})", false},
      {R"({"id":"abc"})", false},
      {R"({"id":-1})", false},
      {R"({"id":1.5e300,"id_s":"x"})", false},
      {R"({"id":1,"vin":5})", false},
      {R"({"id":1,"display_name":false})", false},
      {R"({"id":1,"vehicle_id":"x","state":7,"tokens":{},"option_codes":false})", true},
      {R"({"id":1,"vehicle_id":-5,"in_service":"no","display_name":"Nikola"})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    // Each entry goes through the list reader, so one unreadable vehicle must fail the whole reply
    // instead of being dropped quietly.
    auto list = vehiclesFromReply(parsed(std::string(R"({"response":[)") + c.entry + "]}"));
    EXPECT_EQ(list.has_value(), c.readable) << (list ? "" : list.error().message);
  }
}

TEST(Vehicle, RefusesListsOfAnotherShape) {
  // All of these are valid JSON, so the refusal has to come from the reader's own checks of the
  // shape, and as an error result, not as an exception.
  for (const char* text : {R"({"response":null})", R"({"response":{}})", R"([])", R"({})",
                           R"({"response":[1]})", R"("x")"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(vehiclesFromReply(parsed(text)).has_value());
  }
}

TEST(VehicleState, ReadsTheDocumentedSamples) {
  // The parsed document is a temporary that lives only until the end of this statement, so the
  // record must own its strings.
  auto chargeRead = chargeStateFromJson(parsed(fixture("charge_state.json"))["response"]);
  // The first test asks whether the read succeeded, the second whether it produced a record. Both
  // must hold before the fields are used.
  ASSERT_TRUE(chargeRead && *chargeRead);
  auto& charge = *chargeRead;
  EXPECT_EQ(charge->charging_state, "Complete");
  EXPECT_EQ(charge->battery_level, 90);
  EXPECT_DOUBLE_EQ(charge->battery_range, 224.47);
  EXPECT_EQ(charge->conn_charge_cable, "SAE");
  EXPECT_FALSE(charge->fast_charger_present);
  EXPECT_EQ(charge->fast_charger_brand, "<invalid>");
  EXPECT_TRUE(charge->charge_port_door_open);

  auto climateRead = climateStateFromJson(parsed(fixture("climate_state.json"))["response"]);
  ASSERT_TRUE(climateRead && *climateRead);
  auto& climate = *climateRead;
  EXPECT_DOUBLE_EQ(climate->driver_temp_setting, 22.8);
  EXPECT_DOUBLE_EQ(climate->inside_temp, 27.0);
  EXPECT_FALSE(climate->is_climate_on);

  auto guiRead = guiSettingsFromJson(parsed(fixture("gui_settings.json"))["response"]);
  ASSERT_TRUE(guiRead && *guiRead);
  auto& gui = *guiRead;
  EXPECT_EQ(gui->gui_temperature_units, "F");
}

TEST(VehicleState, ReadsNullsAsEmptyAndRefusesOddTypes) {
  auto chargeRead = chargeStateFromJson(parsed(fixture("charge_state_cassette.json"))["response"]);
  ASSERT_TRUE(chargeRead && *chargeRead);
  auto& charge = *chargeRead;
  EXPECT_EQ(charge->charging_state, "Disconnected");
  EXPECT_FALSE(charge->battery_heater_on);  // null in the recording
  EXPECT_EQ(charge->minutes_to_full_charge, 0);
  EXPECT_EQ(charge->conn_charge_cable, "");

  auto climateRead =
      climateStateFromJson(parsed(fixture("climate_state_cassette.json"))["response"]);
  ASSERT_TRUE(climateRead && *climateRead);
  auto& climate = *climateRead;
  EXPECT_EQ(climate->inside_temp, 0);  // null in the recording
  EXPECT_DOUBLE_EQ(climate->driver_temp_setting, 20.9);

  // A whole number written with a point or an exponent is that integer.
  auto numbers = chargeStateFromJson(
      parsed(R"({"battery_range":250,"minutes_to_full_charge":12.0,"battery_level":7.8e1})"));
  ASSERT_TRUE(numbers && *numbers);
  EXPECT_DOUBLE_EQ((*numbers)->battery_range, 250);
  EXPECT_EQ((*numbers)->minutes_to_full_charge, 12);
  EXPECT_EQ((*numbers)->battery_level, 78);
}

// Reduces the reads of three different record types to one type, so that a single table can drive
// them: an error stays an error, true means a record and false means none.
template <class T>
base::Result<bool> holdsRecord(const base::Result<std::optional<T>>& read) {
  if (!read) return std::unexpected(read.error());
  return read->has_value();
}

// A field a handler shows or decides on fails the read when it has another JSON type; a field no
// handler uses is not read, whatever it holds.
TEST(VehicleState, TypeChecksOnlyTheFieldsInUse) {
  enum Group { charge, climate, gui };
  // Some values would pass if they were simply converted: 78.9 would become 78 and -0.5 would
  // become 0. One case pairs a bad field with a good battery_level, which must not rescue the
  // read. The cases with nullptr put odd values only in fields not in use, next to a valid one.
  const struct {
    Group group;
    const char* text;
    const char* error;  // nullptr: a record
  } cases[] = {
      {charge, R"({"battery_level":"90"})", "battery_level is not a whole number"},
      {charge, R"({"battery_level":18446744073709551615})", "battery_level is not a whole number"},
      {charge, R"({"battery_level":78.9})", "battery_level is not a whole number"},
      {charge, R"({"minutes_to_full_charge":-0.5})",
       "minutes_to_full_charge is not a whole number"},
      {charge, R"({"charging_state":1})", "charging_state is not a string"},
      {charge, R"({"fast_charger_present":"true"})", "fast_charger_present is not a boolean"},
      {charge, R"({"battery_range":"250"})", "battery_range is not a number"},
      {charge, R"({"charge_port_door_open":1,"battery_level":5})",
       "charge_port_door_open is not a boolean"},
      {charge, R"({"battery_level":5,"charge_limit_soc":"90","charger_power":{}})", nullptr},
      {charge, R"({"charging_state":"Charging","charge_limit_soc":18446744073709551615})", nullptr},
      {climate, R"({"is_climate_on":"true"})", "is_climate_on is not a boolean"},
      {climate, R"({"inside_temp":"20.5"})", "inside_temp is not a number"},
      {climate, R"({"driver_temp_setting":[22]})", "driver_temp_setting is not a number"},
      {climate, R"({"inside_temp":20.5,"outside_temp":"cold","min_avail_temp":null})", nullptr},
      {climate, R"({"is_climate_on":true,"passenger_temp_setting":false})", nullptr},
      {gui, R"({"gui_temperature_units":1})", "gui_temperature_units is not a string"},
      {gui, R"({"gui_temperature_units":"C","gui_distance_units":5,"gui_24_hour_time":"y"})",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const json doc = parsed(c.text);
    // Only the reader of the case's own group runs. The branches can share one expression because
    // holdsRecord gives them all the same type.
    const base::Result<bool> read = c.group == charge    ? holdsRecord(chargeStateFromJson(doc))
                                    : c.group == climate ? holdsRecord(climateStateFromJson(doc))
                                                         : holdsRecord(guiSettingsFromJson(doc));
    if (c.error == nullptr) {
      ASSERT_TRUE(read.has_value()) << read.error().message;
      EXPECT_TRUE(*read);
    } else {
      ASSERT_FALSE(read.has_value());
      // The message must name the field and the type that was expected, after a common opening
      // checked on the next line.
      EXPECT_NE(read.error().message.find(c.error), std::string::npos) << read.error().message;
      EXPECT_TRUE(read.error().message.starts_with("unexpected "));
    }
  }
}

TEST(VehicleState, NoRecordWithoutAnyKeyOfTheGroup) {
  // Keys no handler uses do not make a record either.
  for (const char* text :
       {"null", "{}", R"({"timestamp":1})", "[]", "7",
        R"({"charge_limit_soc":90,"outside_temp":3,"gui_distance_units":"km"})"}) {
    SCOPED_TRACE(text);
    // Each text goes through all three readers, even those that are not objects. The result must
    // be a success with an empty optional, not an error.
    EXPECT_FALSE(chargeStateFromJson(parsed(text)).value().has_value());
    EXPECT_FALSE(climateStateFromJson(parsed(text)).value().has_value());
    EXPECT_FALSE(guiSettingsFromJson(parsed(text)).value().has_value());
  }
  // The presence of the key decides, not its value: with a null the record exists and its field is
  // empty.
  EXPECT_TRUE(guiSettingsFromJson(parsed(R"({"gui_temperature_units":null})")).value().has_value());
}

}  // namespace
}  // namespace tesla
