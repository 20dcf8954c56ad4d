#pragma once
// A car's side of Tesla's Vehicle Command Protocol, as the Fleet API's signed_command reaches
// it. Each of its two domains (vehicle security, infotainment) has its own key pair, a random
// epoch from its last boot, its own clock and a counter per paired key. A session info request
// is answered with all that, tagged for the request; a signed command is checked as a car checks
// it (the signer paired, HMAC-SHA256 personalized, epoch, expiry, time to live, the tag over the
// metadata and payload, the counter: in order for VCSEC, within a window for infotainment) and
// then carried out, its answer encrypted when the request asks and the car honours it. Faults
// that session info mends carry session info. Tests turn its knobs: reboot, clock skew, refusing
// every key, busy answers, demanding encrypted answers.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sim/tesla/car_commands.h"
#include "sim/tesla/json.h"
#include "sim/tesla/vehicle_commands.h"
#include "sim/tesla/world.h"
#include "tesla/vcp/counter_window.h"
#include "tesla/vcp/crypto.h"
#include "tesla/vcp/faults.h"
#include "tesla/vcp/messages.h"

namespace sim {

// Carries out a command the car took, on whatever the car is.
using CarExecutor = std::function<CommandOutcome(const CarCommand&)>;

// Whether the car heeds FLAG_ENCRYPT_RESPONSE: not at all (firmware before 2024.38), when asked,
// or by refusing a request without it (REQUIRES_RESPONSE_ENCRYPTION).
enum class ResponseEncryption : std::uint8_t { ignored, whenAsked, required };

class Car {
 public:
  // New key pairs for both domains, booted at `now`.
  static base::Result<std::unique_ptr<Car>> create(std::string vin, TimePoint now);

  // The keys paired with the car: uncompressed P-256 points.
  void enroll(std::vector<std::string> points);

  struct Reply {
    std::string message;  // the encoded RoutableMessage to send back
    Json record;          // what the car made of the request, for /sim/requests
  };
  Reply answer(std::string_view request, TimePoint now, const CarExecutor& run);

  // A domain (both when none) starts again: a new epoch, its clock at 0, every counter forgotten.
  void reboot(std::optional<tesla::vcp::Domain> domain, TimePoint now);
  // Both domains' clocks run this many seconds ahead (behind when negative) of real time.
  void skewClock(std::int64_t seconds);
  // While on, no key counts as paired: handshakes say KEY_NOT_ON_WHITELIST, commands
  // UNKNOWN_KEY_ID.
  void refuseKeys(bool on);
  // The next `times` signed commands are answered BUSY.
  void answerBusy(int times);
  void setResponseEncryption(ResponseEncryption mode);
  // Epochs, clocks, counters and knobs; no key material.
  Json state(TimePoint now);

 private:
  struct Domain {
    tesla::vcp::Domain id;
    tesla::vcp::PrivateKey key;
    std::string epoch;
    TimePoint timeZero;
    std::map<std::string, tesla::vcp::CounterWindow> counters;  // per signer's point
  };

  Car(std::string vin, Domain vcsec, Domain infotainment);
  Domain* domain(tesla::vcp::Domain id);
  std::uint32_t clock(const Domain& d, TimePoint now) const;
  tesla::vcp::CounterWindow& counter(Domain& d, const std::string& signer);
  bool paired(const std::string& point) const;

  // The reply's envelope, addressed back to the request's sender.
  tesla::vcp::RoutableMessage replyTo(const tesla::vcp::RoutableMessage& request,
                                      const Domain& d) const;
  // Session info for `signer`, tagged for the request's uuid, set as the reply's payload.
  base::Result<> attachSessionInfo(tesla::vcp::RoutableMessage& reply, Domain& d,
                                   const std::string& signer, std::string_view challenge,
                                   tesla::vcp::SessionInfoStatus status, TimePoint now);
  Reply handshake(const tesla::vcp::RoutableMessage& request, Domain& d, TimePoint now);
  Reply command(const tesla::vcp::RoutableMessage& request, Domain& d, TimePoint now,
                const CarExecutor& run);
  Reply fault(tesla::vcp::RoutableMessage reply, tesla::vcp::MessageFault fault, Json record) const;

  const std::string vin_;
  std::mutex mutex_;  // guards everything below: the car answers one request at a time
  Domain vcsec_;
  Domain infotainment_;
  std::vector<std::string> paired_;
  std::int64_t skew_ = 0;
  bool refuseKeys_ = false;
  int busy_ = 0;
  ResponseEncryption encryption_ = ResponseEncryption::whenAsked;
};

std::string responseEncryptionName(ResponseEncryption mode);
std::optional<ResponseEncryption> responseEncryptionFromName(std::string_view name);

}  // namespace sim
