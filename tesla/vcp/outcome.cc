/*
 * Turns what the car said into one Outcome, from either a protocol fault or the application
 * payload. The payload's decoder is chosen by domain, since the two kinds of answer have different
 * formats. A payload that cannot be decoded is returned as an error, not as a refusal.
 */
#include "tesla/vcp/outcome.h"

#include "tesla/vcp/car_server.h"
#include "tesla/vcp/vcsec.h"

namespace tesla::vcp {

bool Outcome::retryable() const {
  return kind == Kind::busy || (kind == Kind::fault && isRetryable(fault));
}

std::string Outcome::text() const {
  switch (kind) {
    case Kind::done:
      return "done";
    case Kind::refused:
      return reason.empty() ? std::string("refused") : "refused: " + reason;
    case Kind::notPaired:
      return name + ": the key is not paired with this car";
    case Kind::busy:
      return name + ": the car is busy";
    case Kind::fault:
      return name;
  }
  return name;
}

// The fault stays in the outcome whatever the kind, because Signer::exchange still tests it for
// being out of sync.
Outcome faultOutcome(MessageFault fault) {
  Outcome o;
  o.fault = fault;
  o.name = faultName(fault);
  switch (fault) {
    case MessageFault::none:
      o.kind = Outcome::Kind::done;
      // Drops whatever faultName gave, since a done outcome carries no name.
      o.name.clear();
      break;
    case MessageFault::unknownKeyId:
      o.kind = Outcome::Kind::notPaired;
      break;
    // These three share the busy kind, so the signer pauses and retries them within its busy
    // allowance.
    case MessageFault::busy:
    case MessageFault::timeout:
    case MessageFault::internal:
      o.kind = Outcome::Kind::busy;
      break;
    default:
      o.kind = Outcome::Kind::fault;
      break;
  }
  return o;
}

namespace {

Outcome refused(std::string reason) {
  Outcome o;
  o.kind = Outcome::Kind::refused;
  o.reason = std::move(reason);
  return o;
}

base::Result<Outcome> vcsecOutcome(std::string_view payload) {
  auto m = decodeFromVcsecMessage(payload);
  if (!m) return std::unexpected(m.error());
  switch (m->kind) {
    case FromVcsecMessage::Kind::nominalError:
      return refused(genericErrorName(m->nominalError));
    case FromVcsecMessage::Kind::commandStatus:
      // Waiting is not a refusal: it becomes busy, which can be retried, while an error status
      // ends the command.
      if (m->operationStatus == VcsecOperationStatus::wait) {
        Outcome o;
        o.kind = Outcome::Kind::busy;
        o.name = "OPERATIONSTATUS_WAIT";
        return o;
      }
      if (m->operationStatus == VcsecOperationStatus::error)
        return refused("OPERATIONSTATUS_ERROR");
      return Outcome{};
    case FromVcsecMessage::Kind::empty:
    case FromVcsecMessage::Kind::other:
      return Outcome{};
  }
  return Outcome{};
}

base::Result<Outcome> carServerOutcome(std::string_view payload) {
  auto r = decodeCarServerResponse(payload);
  if (!r) return std::unexpected(r.error());
  // Only an explicit status that is not ok refuses; an answer without an action status counts as
  // done.
  if (r->hasActionStatus && !r->ok) return refused(r->reason);
  return Outcome{};
}

}  // namespace

base::Result<Outcome> outcomeOf(Domain domain, bool hasPayload, std::string_view payload) {
  // VCSEC answers success with an empty message, or with none at all.
  if (!hasPayload || payload.empty()) return Outcome{};
  // Every domain other than vehicle security is decoded as a CarServer response.
  if (domain == Domain::vehicleSecurity) return vcsecOutcome(payload);
  return carServerOutcome(payload);
}

}  // namespace tesla::vcp
