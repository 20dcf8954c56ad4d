/*
 * Carries a command through to an outcome, keeping one session for each pair of VIN and domain.
 * Sending finds or creates the session, locks it, and then loops: handshake if needed, sign,
 * transport, read, judge. Retries for lost synchronisation and for a busy car have separate
 * allowances.
 */
#include "tesla/vcp/signer.h"

#include <thread>

namespace tesla::vcp {

Signer::Signer(PrivateKey key, SignerOptions options)
    : key_(std::move(key)), options_(std::move(options)) {
  if (!options_.clock) options_.clock = [] { return SteadyClock::now(); };
}

// mutex_ guards only the map and is released on return; the exchange runs under the session's own
// mutex, so a slow car does not hold up others. Sessions refer to key_ instead of copying it, so
// they must not outlive the signer.
std::shared_ptr<Session> Signer::session(std::string_view vin, Domain domain) {
  std::lock_guard lock(mutex_);
  auto key = std::make_pair(std::string(vin), domain);
  auto it = sessions_.find(key);
  if (it == sessions_.end()) {
    it = sessions_.emplace(key, std::make_shared<Session>(key_, std::string(vin), domain)).first;
  }
  return it->second;
}

// An exchange already running keeps its session through its own pointer and finishes on it; the
// next command gets a new one.
void Signer::forget(std::string_view vin) {
  std::lock_guard lock(mutex_);
  for (const Domain d : {Domain::vehicleSecurity, Domain::infotainment}) {
    sessions_.erase(std::make_pair(std::string(vin), d));
  }
}

void Signer::pause(std::chrono::milliseconds duration) const {
  if (options_.pause) {
    options_.pause(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

base::Result<Outcome> Signer::send(std::string_view vin, const Command& command,
                                   const Transport& transport) {
  // Declared before the lock so that it is destroyed after it: if forget drops the map's reference
  // meanwhile, the mutex still exists when it is unlocked.
  const auto s = session(vin, domainOf(command.kind));
  // Held for the whole exchange, retries and pauses included: the next command to this domain
  // of this car takes its counter only after this one is settled.
  std::lock_guard lock(s->mutex());
  return exchange(*s, vin, payloadOf(command), transport);
}

base::Result<Outcome> Signer::exchange(Session& s, std::string_view vin, std::string_view payload,
                                       const Transport& transport) {
  const std::uint32_t flags = options_.encryptResponses ? kFlagEncryptResponse : 0;
  int syncLeft = options_.syncRetries;
  int busyLeft = options_.busyRetries;
  while (true) {
    // Decided anew on each turn, so a reset further down makes the next turn a handshake. Each
    // resend is signed afresh with a new counter.
    const bool handshake = !s.ready();
    auto request = handshake ? s.handshakeRequest()
                             : s.sign(payload, options_.clock(), options_.lifetime, flags);
    if (!request) {
      s.reset();
      return std::unexpected(request.error());
    }
    // Read before the transport runs, so the latency limit covers the whole round trip.
    const SteadyTime sentAt = options_.clock();
    auto reply = transport(vin, request->message);
    // The session is kept here: the counter is spent whether or not the car got the message, and
    // the next command takes a higher one.
    if (!reply) return std::unexpected(reply.error());
    auto answer = s.read(*reply, *request, sentAt, options_.clock());
    if (!answer) {
      s.reset();
      return std::unexpected(answer.error());
    }
    if (answer->keyNotOnWhitelist) {
      s.reset();
      Outcome o;
      o.kind = Outcome::Kind::notPaired;
      o.name = "KEY_NOT_ON_WHITELIST";
      return o;
    }
    Outcome verdict;
    if (answer->fault != MessageFault::none) {
      verdict = faultOutcome(answer->fault);
    } else if (answer->operationStatus == OperationStatus::wait) {
      verdict.kind = Outcome::Kind::busy;
      verdict.name = "OPERATIONSTATUS_WAIT";
    } else if (handshake) {
      if (!s.ready()) return base::fail("the car answered the handshake without session info");
      // A completed handshake uses up neither allowance; the command itself goes out on the next
      // turn.
      continue;
    } else if (answer->hadSessionInfo) {
      // Session info, and no word on the command: it is sent again, with the session as the
      // car now sees it.
      if (syncLeft-- > 0) continue;
      return base::fail("the car answered the command with session info alone");
    } else {
      auto read = outcomeOf(s.domain(), answer->hasPayload, answer->payload);
      if (!read) return std::unexpected(read.error());
      verdict = std::move(*read);
    }
    if (verdict.kind == Outcome::Kind::notPaired) {
      s.reset();
      return verdict;
    }
    if (isOutOfSync(verdict.fault)) {
      // Without session info to mend it, the session starts again with a handshake.
      if (!answer->hadSessionInfo) s.reset();
      if (syncLeft-- > 0) continue;
      return verdict;
    }
    // With two busy retries, a car that stays busy is asked three times, and the third busy
    // outcome is returned.
    if (verdict.kind == Outcome::Kind::busy && busyLeft-- > 0) {
      pause(options_.busyPause);
      continue;
    }
    return verdict;
  }
}

}  // namespace tesla::vcp
