#pragma once
// Choosing the vehicle a command acts on, and listing the account's vehicles.
#include <optional>

#include "bot/context.h"
#include "keybase/chat_types.h"
#include "tesla/client.h"
#include "tesla/vehicle.h"

namespace bot {

// The vehicle a command acts on, with the client that listed it.
struct SelectedVehicle {
  tesla::TeslaClient client;
  tesla::TeslaVehicle vehicle;
};

// The account's first vehicle, or the last one whose VIN or display name equals the second and
// last word of the message; nothing once the user has been told why not.
std::optional<SelectedVehicle> getVehicle(const Context& ctx, const keybase::ChatMessage& m);

void listVehicles(const Context& ctx, keybase::ChatMessage m);

}  // namespace bot
