/*
 * Turns a fault code into its text and sorts faults into those worth another attempt. Names come
 * from a table indexed by code, while the two predicates nest: a fault that is out of sync is also
 * retryable.
 */
#include "tesla/vcp/faults.h"

#include <array>
#include <string_view>

#include "tesla/vcp/internal/names.h"

namespace tesla::vcp {

namespace {

// An entry's position is the fault's number, so INCORRECT_EPOCH must stay at index 15; a name
// inserted midway would shift the later ones.
constexpr std::array<std::string_view, 29> kNames = {
    "NONE",
    "BUSY",
    "TIMEOUT",
    "UNKNOWN_KEY_ID",
    "INACTIVE_KEY",
    "INVALID_SIGNATURE",
    "INVALID_TOKEN_OR_COUNTER",
    "INSUFFICIENT_PRIVILEGES",
    "INVALID_DOMAINS",
    "INVALID_COMMAND",
    "DECODING",
    "INTERNAL",
    "WRONG_PERSONALIZATION",
    "BAD_PARAMETER",
    "KEYCHAIN_IS_FULL",
    "INCORRECT_EPOCH",
    "IV_INCORRECT_LENGTH",
    "TIME_EXPIRED",
    "NOT_PROVISIONED_WITH_IDENTITY",
    "COULD_NOT_HASH_METADATA",
    "TIME_TO_LIVE_TOO_LONG",
    "REMOTE_ACCESS_DISABLED",
    "REMOTE_SERVICE_ACCESS_DISABLED",
    "COMMAND_REQUIRES_ACCOUNT_CREDENTIALS",
    "REQUEST_MTU_EXCEEDED",
    "RESPONSE_MTU_EXCEEDED",
    "REPEATED_COUNTER",
    "INVALID_KEY_HANDLE",
    "REQUIRES_RESPONSE_ENCRYPTION",
};

}  // namespace

std::string faultName(MessageFault fault) {
  // Code 29 is past the table and reads "fault 29".
  return nameOf(fault, kNames, "fault");
}

bool isOutOfSync(MessageFault fault) {
  switch (fault) {
    case MessageFault::invalidSignature:
    case MessageFault::invalidTokenOrCounter:
    case MessageFault::incorrectEpoch:
    case MessageFault::timeExpired:
    case MessageFault::timeToLiveTooLong:
      return true;
    // repeatedCounter lands here, and isRetryable does not add it back.
    default:
      return false;
  }
}

bool isRetryable(MessageFault fault) {
  return isOutOfSync(fault) || fault == MessageFault::busy || fault == MessageFault::timeout ||
         fault == MessageFault::internal;
}

}  // namespace tesla::vcp
