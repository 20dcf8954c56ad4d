#pragma once
// One session with one domain of one car: the handshake that starts it, the car's epoch, counter
// and clock kept from its authenticated session info, commands signed with HMAC-SHA256 as the
// Fleet API wants them, and the car's answers read, decrypted and checked. Not thread-safe by
// itself: whoever uses a session holds its mutex for the whole exchange, so that the commands to
// one domain of one car leave in counter order.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "tesla/vcp/counter_window.h"
#include "tesla/vcp/crypto.h"
#include "tesla/vcp/faults.h"
#include "tesla/vcp/messages.h"

namespace tesla::vcp {

using SteadyClock = std::chrono::steady_clock;
using SteadyTime = SteadyClock::time_point;

// Session info that reaches us later than this after its request is not trusted for the car's
// clock (Tesla's Go client drops it the same way).
inline constexpr std::chrono::seconds kMaxSessionInfoLatency{10};

// A request as sent, and what its answer is checked against.
struct SentRequest {
  std::string message;         // the encoded RoutableMessage
  std::string uuid;            // 16 random bytes; the car's session info answers it
  std::string routingAddress;  // 16 random bytes; the car's answer is addressed to it
  std::string requestHash;     // a command's: what an encrypted answer is bound to
  std::uint32_t counter = 0;   // a command's
  std::uint32_t flags = 0;
  CounterWindow responses;  // the counters of the encrypted answers read so far
};

// The car's answer, read and authenticated.
struct Answer {
  MessageFault fault = MessageFault::none;
  OperationStatus operationStatus = OperationStatus::ok;
  bool hadSessionInfo = false;     // the car attached session info, authenticated and taken in
  bool keyNotOnWhitelist = false;  // that session info says the key is not paired
  bool hasPayload = false;
  bool encrypted = false;  // the payload came encrypted (and is decrypted here)
  std::string payload;     // VCSEC's FromVCSECMessage or CarServer's Response
};

class Session {
 public:
  // `key` must outlive the session.
  Session(const PrivateKey& key, std::string vin, Domain domain);

  std::mutex& mutex() { return mutex_; }
  Domain domain() const { return domain_; }
  bool ready() const { return ready_; }
  // Forgets the car's session info and keys: the next command starts with a handshake.
  void reset();

  // A session_info_request carrying the client's public key.
  base::Result<SentRequest> handshakeRequest() const;
  // `payload` (an UnsignedMessage or an Action) signed with the next counter, to expire
  // `lifetime` after `now` by the car's clock. Needs ready().
  base::Result<SentRequest> sign(std::string_view payload, SteadyTime now,
                                 std::chrono::seconds lifetime, std::uint32_t flags);
  // Reads the car's answer to `request`, sent at `sentAt`. Session info in it (a handshake's
  // answer, or one attached to a fault) must carry a valid tag over the request's uuid; it then
  // updates the session, never taking the counter back within an epoch. An encrypted payload is
  // decrypted, and a repeated answer counter refused. Fails on anything malformed, misaddressed
  // or unauthentic; the session is then as before.
  base::Result<Answer> read(std::string_view answer, SentRequest& request, SteadyTime sentAt,
                            SteadyTime now);

  // For tests and diagnostics: the state the car's session info set.
  std::uint32_t counter() const { return counter_; }
  const std::string& epoch() const { return epoch_; }
  // The car's clock, in seconds since its epoch began, as this session reckons it at `now`.
  std::uint32_t carClock(SteadyTime now) const;

 private:
  // Checks and takes in session info; sets `notPaired` when it says the key is not paired.
  base::Result<> adopt(std::string_view encoded, std::string_view tag, const SentRequest& request,
                       SteadyTime sentAt, SteadyTime now, bool& notPaired);

  const PrivateKey& key_;
  const std::string vin_;
  const Domain domain_;
  std::mutex mutex_;

  bool ready_ = false;
  std::optional<SessionKeys> keys_;
  std::string carKey_;  // the domain's public point, kept once a session info is taken
  std::string epoch_;
  std::uint32_t counter_ = 0;
  std::uint32_t clockTime_ = 0;  // of the newest session info taken in this epoch
  SteadyTime timeZero_{};        // when, by our clock, the car's epoch began
};

}  // namespace tesla::vcp
