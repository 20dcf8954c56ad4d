#pragma once
// The vehicle security domain's messages (Tesla's vcsec.proto): the commands the bot sends
// (remote keyless entry actions and closure moves, in an UnsignedMessage) and the car's answer
// (FromVCSECMessage). Both directions encode and decode, for the client and the simulated car.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tesla::vcp {

enum class RkeAction : std::uint32_t {
  unlock = 0,
  lock = 1,
  remoteDrive = 20,
  autoSecureVehicle = 29,
  wakeVehicle = 30,
};

enum class ClosureMove : std::uint32_t { none = 0, move = 1, stop = 2, open = 3, close = 4 };

// ClosureMoveRequest's fields, numbered from 1 in this order.
enum class Closure : std::uint8_t {
  frontDriverDoor,
  frontPassengerDoor,
  rearDriverDoor,
  rearPassengerDoor,
  rearTrunk,
  frontTrunk,
  chargePort,
  tonneau,
};
inline constexpr std::size_t kClosures = 8;

struct UnsignedMessage {
  // The oneof sub_message; `other` is a member this code does not model (information requests,
  // whitelist operations).
  enum class Kind : std::uint8_t { none, rkeAction, closureMoveRequest, other };
  Kind kind = Kind::none;
  RkeAction rkeAction = RkeAction::unlock;
  std::array<ClosureMove, kClosures> closures{};  // indexed by Closure

  bool operator==(const UnsignedMessage&) const = default;
};

std::string encode(const UnsignedMessage& message);
base::Result<UnsignedMessage> decodeUnsignedMessage(std::string_view bytes);

enum class VcsecOperationStatus : std::uint32_t { ok = 0, wait = 1, error = 2 };

enum class GenericError : std::uint32_t {
  none = 0,
  unknown = 1,
  closuresOpen = 2,
  alreadyOn = 3,
  disabledForUserCommand = 4,
  vehicleNotInPark = 5,
  unauthorized = 6,
  notAllowedOverTransport = 7,
};

// "CLOSURES_OPEN" and so on, Tesla's names without the GENERICERROR_ prefix.
std::string genericErrorName(GenericError error);

struct FromVcsecMessage {
  // Empty is VCSEC's success; `other` is a member this code does not model (vehicle status,
  // whitelist information).
  enum class Kind : std::uint8_t { empty, commandStatus, nominalError, other };
  Kind kind = Kind::empty;
  VcsecOperationStatus operationStatus = VcsecOperationStatus::ok;  // commandStatus
  std::uint32_t signedMessageInformation = 0;                       // commandStatus, if any
  std::uint32_t whitelistOperationInformation = 0;                  // commandStatus, if any
  GenericError nominalError = GenericError::none;                   // nominalError

  bool operator==(const FromVcsecMessage&) const = default;
};

std::string encode(const FromVcsecMessage& message);
base::Result<FromVcsecMessage> decodeFromVcsecMessage(std::string_view bytes);

}  // namespace tesla::vcp
