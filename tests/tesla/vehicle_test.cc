#include "tesla/vehicle.h"

#include <gtest/gtest.h>

#include "fixtures.h"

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

  EXPECT_EQ(vehicleFromJson(parsed(R"({"id":18446744073709551615})"))->id, 18446744073709551615u);
  // A parser without big numbers may only have id_s.
  EXPECT_EQ(vehicleFromJson(parsed(R"({"id":null,"id_s":"1514029006966957157"})"))->id,
            1514029006966957157u);
}

TEST(Vehicle, ListKeepsOrderAndReadsNullsAsEmpty) {
  auto list = vehiclesFromReply(parsed(R"({"response":[{"id":2,"vin":"B","display_name":"second"},)"
                                       R"({"id":1,"vin":null,"display_name":null}],"count":2})"));
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].display_name, "second");
  EXPECT_EQ((*list)[1].id, 1u);
  EXPECT_EQ((*list)[1].vin, "");
  EXPECT_EQ((*list)[1].display_name, "");
}

// A command must never go to a vehicle the reply did not name, nor show a name it did not give.
TEST(Vehicle, AnEntryWithoutAUsableIdOrWithMistypedFieldsFailsTheList) {
  for (const char* entry :
       {R"({})", R"({"id":"abc"})", R"({"id":-1})", R"({"id":1.5e300,"id_s":"x"})",
        R"({"id":1,"vin":5})", R"({"id":1,"display_name":false})"}) {
    SCOPED_TRACE(entry);
    auto list = vehiclesFromReply(parsed(std::string(R"({"response":[)") + entry + "]}"));
    EXPECT_FALSE(list.has_value());
  }
}

TEST(Vehicle, RefusesListsOfAnotherShape) {
  for (const char* text : {R"({"response":null})", R"({"response":{}})", R"([])", R"({})",
                           R"({"response":[1]})", R"("x")"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(vehiclesFromReply(parsed(text)).has_value());
  }
}

TEST(VehicleState, ReadsTheDocumentedSamples) {
  auto chargeRead = chargeStateFromJson(parsed(fixture("charge_state.json"))["response"]);
  ASSERT_TRUE(chargeRead && *chargeRead);
  auto& charge = *chargeRead;
  EXPECT_EQ(charge->charging_state, "Complete");
  EXPECT_EQ(charge->battery_level, 90);
  EXPECT_DOUBLE_EQ(charge->battery_range, 224.47);
  EXPECT_EQ(charge->charge_limit_soc, 90);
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
  EXPECT_EQ(gui->gui_distance_units, "mi/hr");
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

  auto numbers =
      chargeStateFromJson(parsed(R"({"battery_range":250,"minutes_to_full_charge":12.9})"));
  ASSERT_TRUE(numbers && *numbers);
  EXPECT_DOUBLE_EQ((*numbers)->battery_range, 250);
  EXPECT_EQ((*numbers)->minutes_to_full_charge, 12);

  for (const char* text :
       {R"({"battery_level":"90"})", R"({"charging_state":1})",
        R"({"fast_charger_present":"true"})", R"({"charge_limit_soc":18446744073709551615})"}) {
    SCOPED_TRACE(text);
    auto odd = chargeStateFromJson(parsed(text));
    ASSERT_FALSE(odd.has_value());
    EXPECT_NE(odd.error().message.find(" is not "), std::string::npos);
  }
  EXPECT_FALSE(climateStateFromJson(parsed(R"({"is_climate_on":"true"})")).has_value());
  EXPECT_FALSE(guiSettingsFromJson(parsed(R"({"gui_temperature_units":1})")).has_value());
}

TEST(VehicleState, NoRecordWithoutAnyKeyOfTheGroup) {
  for (const char* text : {"null", "{}", R"({"timestamp":1})", "[]", "7"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(chargeStateFromJson(parsed(text)).value().has_value());
    EXPECT_FALSE(climateStateFromJson(parsed(text)).value().has_value());
    EXPECT_FALSE(guiSettingsFromJson(parsed(text)).value().has_value());
  }
  EXPECT_TRUE(guiSettingsFromJson(parsed(R"({"gui_temperature_units":null})")).value().has_value());
}

}  // namespace
}  // namespace tesla
