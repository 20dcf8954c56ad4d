#include "bot/car_waking.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "base/duration.h"
#include "bot/reply.h"

namespace bot {

namespace {

using std::chrono::seconds;

// Most cars are online some 10 to 30 s after a wake_up: early reads find the quick ones, later
// ones come less often.
constexpr std::array<seconds, 8> kReadsAfterWake = {seconds(2),  seconds(3), seconds(5),
                                                    seconds(5),  seconds(5), seconds(10),
                                                    seconds(10), seconds(10)};
constexpr seconds kLaterReads = seconds(10);

constexpr const char* kBilled = "; one wake was billed";

// Cars since 2024 report their sleep as "offline".
bool sleeping(const std::string& state) {
  return state == "asleep" || state == "offline";
}

std::string carKey(const tesla::TeslaVehicle& v) {
  return v.vin.empty() ? "id " + std::to_string(v.id) : v.vin;
}

// What one command knows of its car while it runs.
struct CommandWaking {
  const Context* ctx;
  keybase::ChatMessage m;
  WakeClock::TimePoint listedAt;
  bool firstRequest = true;  // the list's state holds for the first request only
  bool told = false;
};

// The car awake, seen asleep at `asleepAt`: woken by this command, by one under way, or already.
base::Result<> wakeFor(CommandWaking& w, tesla::TeslaClient& client, const tesla::TeslaVehicle& v,
                       WakeClock::TimePoint asleepAt) {
  const Context& ctx = *w.ctx;
  CarWakes::Waiter waiter{.audience = w.m.ConvID, .tell = {}};
  if (!w.told) {
    waiter.tell = [&w] {
      w.told = true;
      replyText(*w.ctx, w.m, kWakingNotice);
    };
  }
  return ctx.settings.carWakes->wake(carKey(v), asleepAt, waiter, [&]() -> base::Result<> {
    const CarWakes& wakes = *ctx.settings.carWakes;
    const WakeClock::TimePoint start = wakes.clock().now();
    ctx.log.LogDebug("Waking the car %+v for %+v: one wake_up, which the Fleet API bills",
                     carKey(v), w.m.Channel.Name);
    auto woke = wakeAndWait(client, v, ctx.settings.wakeTimeout, wakes.clock());
    if (woke) {
      const auto took =
          std::chrono::duration_cast<std::chrono::milliseconds>(wakes.clock().now() - start);
      ctx.log.LogDebug("The car %+v is online after %+v", carKey(v), base::durationSetting(took));
    }
    return woke;
  });
}

}  // namespace

base::Result<> wakeAndWait(tesla::TeslaClient& client, const tesla::TeslaVehicle& v,
                           std::chrono::milliseconds timeout, const WakeClock& clock) {
  const WakeClock::TimePoint deadline = clock.now() + timeout;
  auto woke = client.wakeUp(v);
  if (!woke) return base::failWithin("waking the car: ", woke.error());
  if (woke->state == "online") return {};
  for (std::size_t read = 0;; ++read) {
    const WakeClock::TimePoint now = clock.now();
    if (now >= deadline) break;
    const std::chrono::milliseconds step =
        read < kReadsAfterWake.size() ? kReadsAfterWake[read] : kLaterReads;
    clock.sleep(std::min(step, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
    auto seen = client.vehicle(v);
    if (!seen) {
      const base::Error& e = seen.error();
      return std::unexpected(
          base::Error{"waiting for the car to wake: " + e.message + kBilled, e.cause, e.detail});
    }
    if (seen->state == "online") return {};
  }
  return base::fail(base::Cause::carAsleep, "the car did not wake within " +
                                                base::durationSetting(timeout) +
                                                " (CORVANE_TESLA_WAKE_TIMEOUT)" + kBilled);
}

WakeClock::TimePoint listingTime(const Context& ctx) {
  return ctx.settings.carWakes ? ctx.settings.carWakes->clock().now() : WakeClock::TimePoint{};
}

void wakeWhenAsleep(const Context& ctx, const keybase::ChatMessage& m, tesla::TeslaClient& client,
                    WakeClock::TimePoint listedAt) {
  if (!ctx.settings.wakeCars || !ctx.settings.carWakes) return;
  auto w =
      std::make_shared<CommandWaking>(CommandWaking{.ctx = &ctx, .m = m, .listedAt = listedAt});
  client.onCarRequest([w](tesla::TeslaClient& c, const tesla::TeslaVehicle& v,
                          const tesla::CarRequest& send) -> base::Result<> {
    if (std::exchange(w->firstRequest, false) && sleeping(v.state)) {
      if (auto woke = wakeFor(*w, c, v, w->listedAt); !woke) return woke;
    }
    const WakeClock::TimePoint sentAt = w->ctx->settings.carWakes->clock().now();
    auto sent = send();
    // Only "asleep" is worth a second try: any other answer may have reached the car.
    if (sent || sent.error().cause != base::Cause::carAsleep) return sent;
    if (auto woke = wakeFor(*w, c, v, sentAt); !woke) return woke;
    auto again = send();
    if (!again && again.error().cause == base::Cause::carAsleep) {
      return base::failWithin("after a wake: ", again.error());
    }
    return again;
  });
}

}  // namespace bot
