#pragma once
// What the car made of a signed command: done, refused with a reason, or a protocol fault.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "tesla/vcp/faults.h"
#include "tesla/vcp/messages.h"

namespace tesla::vcp {

struct Outcome {
  enum class Kind : std::uint8_t {
    done,       // the car ran the command
    refused,    // the car took the command but would not run it: `reason`
    notPaired,  // the key is not paired with the car: UNKNOWN_KEY_ID or KEY_NOT_ON_WHITELIST
    busy,       // the car asked to be asked again later, more times than the retries allowed
    fault,      // any other protocol fault, `fault`
  };
  Kind kind = Kind::done;
  MessageFault fault = MessageFault::none;  // the fault the car named, if any
  // The car's own word: a fault's name ("UNKNOWN_KEY_ID"), "KEY_NOT_ON_WHITELIST",
  // "OPERATIONSTATUS_WAIT"; empty when done.
  std::string name;
  std::string reason;  // refused: CarServer's result_reason, or VCSEC's error name

  bool ok() const { return kind == Kind::done; }
  // Worth trying again later: a busy car, or a fault Tesla lists as retryable.
  bool retryable() const;
  // One line for a log or a reply: "UNKNOWN_KEY_ID", "refused: not_charging", ….
  std::string text() const;
};

Outcome faultOutcome(MessageFault fault);

// The domain's application-layer answer (decrypted when it came encrypted; empty when the car
// sent none) as an outcome.
base::Result<Outcome> outcomeOf(Domain domain, bool hasPayload, std::string_view payload);

}  // namespace tesla::vcp
