/*
 * Turns CarServerAction and CarServerResponse into nested wire-format messages and back. Encoding
 * works from the inside out: the innermost message is serialized first, then wrapped as a bytes
 * field of the one around it. Decoding goes from the outside in, each level handing a field's
 * bytes to the decoder of the next, and a level that cannot be read makes the public function
 * return an error. Field lists written as lambdas are shared by both directions, and no state
 * outlives a call.
 */
#include "tesla/vcp/car_server.h"

#include "tesla/vcp/internal/wire.h"

namespace tesla::vcp {

namespace {

using wire::Field;
using wire::forEachField;
using wire::read;

constexpr std::uint32_t kVehicleAction = 2;  // in Action

// VehicleAction
constexpr std::uint32_t kChargingStartStop = 6;
constexpr std::uint32_t kHvacAuto = 10;
constexpr std::uint32_t kHvacTemperatureAdjustment = 14;
constexpr std::uint32_t kFlashLights = 26;
constexpr std::uint32_t kHonkHorn = 27;

// ChargingStartStopAction, each a Void
constexpr std::uint32_t kChargeStart = 2;
constexpr std::uint32_t kChargeStop = 5;

// HvacTemperatureAdjustmentAction
constexpr std::uint32_t kTemperatureLevel = 5;
constexpr std::uint32_t kDriverCelsius = 6;
constexpr std::uint32_t kPassengerCelsius = 7;
constexpr std::uint32_t kTempMax = 3;  // in Temperature, a Void

// Response
constexpr std::uint32_t kActionStatus = 1;

// One list serves wire::encodeFields and wire::decodeFields alike, hence the two `auto`
// parameters: a field number changed here changes in both directions at once.
constexpr auto kHvacAutoFields = [](auto& v, auto& a) { v.varint(1, a.hvacPowerOn); };
// HvacTemperatureAdjustmentAction's temperatures; its level is written apart, always the same.
constexpr auto kTemperatureFields = [](auto& v, auto& a) {
  v.fixed32(kDriverCelsius, a.driverCelsius).fixed32(kPassengerCelsius, a.passengerCelsius);
};

// A message read here for its one nested message: the last one seen is the one kept, read
// afresh into `out` by `decode`.
template <class Message, class Decode>
bool decodeOnlyField(std::string_view bytes, std::uint32_t field, Message& out, Decode&& decode) {
  // Readable bytes without the field succeed and leave `out` as the caller made it; the field with
  // another wire type is a failure.
  return forEachField(bytes, [&](const Field& f) {
    if (f.number != field) return true;
    out = Message{};
    return wire::isBytes(f) && decode(f.bytes, out);
  });
}

// Gives the VehicleAction body that encode() wraps. For chargingStart the inner message is 12 00
// (field 2, empty), the body 32 02 12 00 (field 6), and the whole Action 12 04 32 02 12 00.
std::string encodeVehicleAction(const CarServerAction& a) {
  wire::Writer w;
  switch (a.kind) {
    case CarServerAction::Kind::honkHorn:
      // The field number alone carries the choice, so an empty message is enough.
      w.bytes(kHonkHorn, "");
      break;
    case CarServerAction::Kind::flashLights:
      w.bytes(kFlashLights, "");
      break;
    case CarServerAction::Kind::chargingStart:
    case CarServerAction::Kind::chargingStop: {
      wire::Writer charging;
      charging.bytes(a.kind == CarServerAction::Kind::chargingStart ? kChargeStart : kChargeStop,
                     "");
      w.bytes(kChargingStartStop, charging.data());
      break;
    }
    case CarServerAction::Kind::hvacAuto:
      w.bytes(kHvacAuto, wire::encodeFields(kHvacAutoFields, a));
      break;
    case CarServerAction::Kind::setTemperatures: {
      // With the level at its maximum, as Tesla's own client sends absolute temperatures.
      wire::Writer level;
      level.bytes(kTempMax, "");
      wire::Writer temps;
      temps.bytes(kTemperatureLevel, level.data());
      // Serialized fields of one message can simply be joined, so the level (field 5) and the
      // temperatures (6 and 7) end up side by side in it.
      w.bytes(kHvacTemperatureAdjustment, temps.take() + wire::encodeFields(kTemperatureFields, a));
      break;
    }
    case CarServerAction::Kind::none:
    case CarServerAction::Kind::other:
      break;
  }
  return w.take();
}

bool decodeCharging(std::string_view bytes, CarServerAction& a) {
  return forEachField(bytes, [&](const Field& f) {
    // Numbers outside 1 to 5 leave the kind as the caller set it. Within them 2 is start, 5 is
    // stop, and 1, 3 and 4 become `other`.
    if (f.number < 1 || f.number > 5) return true;
    if (!wire::isBytes(f)) return false;
    a.kind = f.number == kChargeStart  ? CarServerAction::Kind::chargingStart
             : f.number == kChargeStop ? CarServerAction::Kind::chargingStop
                                       : CarServerAction::Kind::other;
    return true;
  });
}

bool decodeVehicleAction(std::string_view bytes, CarServerAction& a) {
  return forEachField(bytes, [&](const Field& f) {
    // Every member of VehicleAction's oneof is a message; a field of another type is none of
    // them, and is passed over.
    if (!wire::isBytes(f)) {
      // This list must keep step with the cases below: an action missing here would be skipped,
      // not refused, when its field has the wrong type.
      const bool known = f.number == kHonkHorn || f.number == kFlashLights ||
                         f.number == kChargingStartStop || f.number == kHvacAuto ||
                         f.number == kHvacTemperatureAdjustment;
      return !known;
    }
    // The last member wins whole. Without the reset, hvacAuto with power on followed by honkHorn
    // would leave hvacPowerOn set.
    a = CarServerAction{};
    switch (f.number) {
      case kHonkHorn:
        a.kind = CarServerAction::Kind::honkHorn;
        return true;
      case kFlashLights:
        a.kind = CarServerAction::Kind::flashLights;
        return true;
      case kChargingStartStop:
        // Stands unless decodeCharging finds a start or a stop, so an empty charging message is
        // `other`.
        a.kind = CarServerAction::Kind::other;
        return decodeCharging(f.bytes, a);
      case kHvacAuto:
        a.kind = CarServerAction::Kind::hvacAuto;
        return wire::decodeFields(f.bytes, kHvacAutoFields, a);
      case kHvacTemperatureAdjustment:
        a.kind = CarServerAction::Kind::setTemperatures;
        return wire::decodeFields(f.bytes, kTemperatureFields, a);
      default:
        a.kind = CarServerAction::Kind::other;
        return true;
    }
  });
}

bool decodeActionStatus(std::string_view bytes, CarServerResponse& r) {
  return forEachField(bytes, [&](const Field& f) {
    switch (f.number) {
      case 1: {
        std::uint32_t result = 0;
        if (!read(f, result)) return false;
        // An absent result leaves `ok` at its default of true, which fits a wire format that omits
        // zeros: an empty status reads as success.
        r.ok = result == 0;
        return true;
      }
      case 2:
        // A repeated reason without a text must not keep the text of the earlier one.
        r.reason.clear();
        return wire::isBytes(f) && forEachField(f.bytes, [&](const Field& reason) {
                 return reason.number != 1 || read(reason, r.reason);
               });
      default:
        return true;
    }
  });
}

}  // namespace

std::string encode(const CarServerAction& action) {
  wire::Writer w;
  // These two kinds give an empty string, which decodes as `none`; `other` therefore does not
  // survive a round trip.
  if (action.kind != CarServerAction::Kind::none && action.kind != CarServerAction::Kind::other) {
    w.bytes(kVehicleAction, encodeVehicleAction(action));
  }
  return w.take();
}

base::Result<CarServerAction> decodeCarServerAction(std::string_view bytes) {
  CarServerAction a;
  if (!decodeOnlyField(bytes, kVehicleAction, a, decodeVehicleAction)) {
    return base::fail("the command is not a readable CarServer action");
  }
  return a;
}

std::string encode(const CarServerResponse& response) {
  wire::Writer w;
  if (response.hasActionStatus) {
    wire::Writer status;
    // The struct keeps only success or failure, so 1 is written for every failure.
    status.varintIfSet(1, response.ok ? 0 : 1);
    if (!response.reason.empty()) {
      wire::Writer reason;
      reason.bytes(1, response.reason);
      status.bytes(2, reason.data());
    }
    w.bytes(kActionStatus, status.data());
  }
  return w.take();
}

base::Result<CarServerResponse> decodeCarServerResponse(std::string_view bytes) {
  CarServerResponse r;
  const bool ok =
      decodeOnlyField(bytes, kActionStatus, r, [](std::string_view status, CarServerResponse& out) {
        // Set in here because decodeOnlyField resets `out` just before this call. A response with
        // no status keeps `ok` true, so callers must look at hasActionStatus as well.
        out.hasActionStatus = true;
        return decodeActionStatus(status, out);
      });
  if (!ok) return base::fail("the car's answer is not a readable CarServer response");
  return r;
}

}  // namespace tesla::vcp
