#pragma once
// What Tesla's refusals mean, in words an operator can act on. The words go into the error behind
// a failure's tracker; the user's sentence never shows them. Internal to tesla.
#include <string>
#include <string_view>

#include "base/result.h"
#include "tesla/http_transport.h"

namespace tesla {

// The text of a failed API reply: its status ("408 Request Timeout"), and for the replies an
// operator can act on, what they mean: a 403 for an unsigned command to a car that takes only
// signed ones, a 403 "forbidden" for a token Tesla refuses, a 403 "account disabled:
// EXCEEDED_LIMIT" for an account Tesla has paused, with its Retry-After, a 429 with its
// Retry-After, and a 408 (or a signing proxy's 500 "vehicle unavailable") for a car that is
// asleep. Any other status is followed by the reply's own `error` text, as teslaSaid quotes it
// (bounded, tokens masked, control bytes escaped); nothing else of the reply is quoted but a
// Retry-After.
[[nodiscard]] std::string ownerFailure(const HttpResponse& reply);

// The failure of such a reply: ownerFailure's text and what it means (base::Cause), with the
// Retry-After of a limit as its detail.
[[nodiscard]] base::Error ownerError(const HttpResponse& reply);

// The text of a command the car refused (a 200 with a false result): the reason as Tesla gave
// it, and for "unsigned_cmds_hardlocked" what it means.
[[nodiscard]] std::string commandRefusal(std::string_view reason);
// The failure of such a command: commandRefusal's text, the reason as its detail.
[[nodiscard]] base::Error commandRefusalError(std::string_view reason);

// The reply's top-level `error` when it is a text; empty for any other body.
[[nodiscard]] std::string replyErrorText(const HttpResponse& reply);

}  // namespace tesla
