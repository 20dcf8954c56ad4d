#pragma once
// Choosing the vehicle a command acts on, and listing the account's vehicles.
#include <cstddef>
#include <optional>

#include "bot/context.h"
#include "bot/reply.h"
#include "keybase/chat_types.h"
#include "tesla/client.h"
#include "tesla/vehicle.h"

namespace bot {

// The vehicle a command acts on, with the client that listed it, and how replies name it.
struct SelectedVehicle {
  tesla::TeslaClient client;
  tesla::TeslaVehicle vehicle;
  CarRef car;
};

// The account's first vehicle, or the last one whose VIN or display name equals the second and
// last word of the message; nothing once the user has been told why not. In clear mode the
// words after the trigger and the command's own `ownWords` (a trunk, a temperature) name the
// car, blanks and all ("Green Ghost"), by display name or VIN in any letter case; a name that
// fits no car is refused with the list of the account's cars.
std::optional<SelectedVehicle> getVehicle(const Context& ctx, const keybase::ChatMessage& m,
                                          std::size_t ownWords = 0);

void listVehicles(const Context& ctx, keybase::ChatMessage m);

}  // namespace bot
