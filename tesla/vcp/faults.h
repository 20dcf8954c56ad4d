#pragma once
// The car's protocol-layer faults (a RoutableMessage's signed_message_fault), their names and
// which of them a client may recover from by trying again.
#include <cstdint>
#include <string>

namespace tesla::vcp {

enum class MessageFault : std::uint32_t {
  none = 0,
  busy = 1,
  timeout = 2,
  unknownKeyId = 3,
  inactiveKey = 4,
  invalidSignature = 5,
  invalidTokenOrCounter = 6,
  insufficientPrivileges = 7,
  invalidDomains = 8,
  invalidCommand = 9,
  decoding = 10,
  internal = 11,
  wrongPersonalization = 12,
  badParameter = 13,
  keychainIsFull = 14,
  incorrectEpoch = 15,
  ivIncorrectLength = 16,
  timeExpired = 17,
  notProvisionedWithIdentity = 18,
  couldNotHashMetadata = 19,
  timeToLiveTooLong = 20,
  remoteAccessDisabled = 21,
  remoteServiceAccessDisabled = 22,
  commandRequiresAccountCredentials = 23,
  requestMtuExceeded = 24,
  responseMtuExceeded = 25,
  repeatedCounter = 26,
  invalidKeyHandle = 27,
  requiresResponseEncryption = 28,
};

// Tesla's name without its MESSAGEFAULT_ERROR_ prefix ("UNKNOWN_KEY_ID"); a code this list does
// not know reads "fault <number>".
std::string faultName(MessageFault fault);

// The faults Tesla documents as worth another attempt, possibly after updating the session from
// the session info the car attaches.
bool isRetryable(MessageFault fault);

// The retryable faults that come from the session being out of step with the car (its epoch,
// clock or counter), which the attached session info mends at once.
bool isOutOfSync(MessageFault fault);

}  // namespace tesla::vcp
