#pragma once
// Reading the records of tesla/vehicle.h out of owner-API replies. Internal to tesla: its own
// sources, its tests and the fuzz targets include this (through the tesla_internal target); the
// bot sees only the records. Reading never throws.
//
// Records are read leniently about what is missing and strictly about what is wrong: an absent
// or null field reads as empty, 0 or false, while a field of another JSON type fails the read, so
// that nothing is shown or decided on a value that was never really there. Only the records'
// own fields are looked at; every other key of a reply is ignored, whatever it holds.
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "tesla/vehicle.h"

namespace tesla {

// One entry of the vehicle list; `id` falls back to `id_s`, and an entry with neither fails. A
// `state` that is no text reads as empty.
[[nodiscard]] base::Result<TeslaVehicle> vehicleFromJson(const nlohmann::json& entry);
// The whole list reply: an object whose `response` is an array of objects.
[[nodiscard]] base::Result<std::vector<TeslaVehicle>> vehiclesFromReply(
    const nlohmann::json& reply);

// The vehicles of a product list reply (GET /api/1/products): the entries that have a
// `vehicle_id`, in order; energy sites, whose `id` is a text, are passed over unread.
[[nodiscard]] base::Result<std::vector<TeslaVehicle>> vehiclesFromProducts(
    const nlohmann::json& reply);

// A group's record from the `response` of a state reply: nothing when it is not an object or
// holds none of the record's fields (a null one counts as held).
[[nodiscard]] base::Result<std::optional<ChargeState>> chargeStateFromJson(
    const nlohmann::json& response);
[[nodiscard]] base::Result<std::optional<ClimateState>> climateStateFromJson(
    const nlohmann::json& response);
[[nodiscard]] base::Result<std::optional<GuiSettings>> guiSettingsFromJson(
    const nlohmann::json& response);

}  // namespace tesla
