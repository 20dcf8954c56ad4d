#pragma once
// Waking a sleeping car for the command that needs it, when the operator has turned it on
// (Settings::wakeCars). A parked car sleeps, and then answers every read and command with "asleep
// or offline"; a wake_up and some seconds of waiting bring it back. Tesla bills a wake on the Fleet
// API as much as 20 commands, so it is the operator's choice, and a command never wakes a car that
// is awake or that another command has just woken (bot/car_wakes.h).
#include <chrono>

#include "base/result.h"
#include "bot/car_wakes.h"
#include "bot/context.h"
#include "keybase/chat_types.h"
#include "tesla/client.h"
#include "tesla/vehicle.h"

namespace bot {

// What the conversation hears when its command begins to wait for a wake.
inline constexpr const char* kWakingNotice = "Waking your car, this can take up to a minute…";

// One wake_up, then reads of the car (free) after about 2, 3, 5, 5, 5, 10, 10 and 10 s, and every
// 10 s after that, until it is online or `timeout` has passed since the wake_up (the last read
// then comes at the limit). No second wake_up. Fails when wake_up or a read fails, a 429 among
// them (its Retry-After in the text), and when the car is not online in time (Cause::carAsleep);
// every failure says that one wake was billed.
[[nodiscard]] base::Result<> wakeAndWait(tesla::TeslaClient& client, const tesla::TeslaVehicle& v,
                                         std::chrono::milliseconds timeout, const WakeClock& clock);

// The moment a command asks for the vehicle list, whose `state` its first request to the car goes
// by.
WakeClock::TimePoint listingTime(const Context& ctx);

// With waking on, every state read and command `client` sends for the message's command wakes the
// car first when it needs it: the first when the list (asked for at `listedAt`) showed the car
// asleep or offline, and any that the car answers "asleep" (then sent once more, and never a
// third time). The conversation hears kWakingNotice once, when a wake begins. Off: nothing.
void wakeWhenAsleep(const Context& ctx, const keybase::ChatMessage& m, tesla::TeslaClient& client,
                    WakeClock::TimePoint listedAt);

}  // namespace bot
