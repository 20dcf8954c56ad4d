/*
 * Plays the car's side of Tesla's signed command protocol for two domains, each with its own key,
 * epoch, clock and counters. An encoded request enters at answer, which picks the domain and
 * passes it to handshake or command; both return an encoded reply and a JSON record of what
 * happened. A client first asks for session info, then signs commands with the epoch, time and
 * counter it learnt, and several refusals carry fresh session info so that it can catch up. Entry
 * points such as answer and state take mutex_, and the private helpers count on it being held.
 */
#include "sim/tesla/car.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "tesla/vcp/car_server.h"
#include "tesla/vcp/metadata.h"
#include "tesla/vcp/vcsec.h"

namespace sim {

namespace vcp = tesla::vcp;

namespace {

constexpr std::size_t kEpochBytes = 16;
// A command out of counter order is taken only when it expires this soon (Tesla's verifier).
constexpr std::uint32_t kMaxSecondsWithoutCounter = 30;
// Expiry times past this are malformed: Tesla's epochs last 2^30 seconds.
constexpr std::uint32_t kEpochSeconds = 1U << 30;

std::string hexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  // The cast matters where char is signed: a byte such as 0xa7 would be negative and index outside
  // the table. As unsigned it gives 10 and 7, written "a7".
  for (const char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

std::string newEpoch() {
  auto epoch = vcp::randomBytes(kEpochBytes);
  // Without randomness a fixed pattern still changes the epoch, which is all a reboot needs.
  return epoch ? std::move(*epoch) : std::string(kEpochBytes, '\x5a');
}

// The reply to a domain's command: VCSEC's FromVCSECMessage (empty for success) or CarServer's
// Response.
std::string domainAnswer(vcp::Domain domain, const CommandOutcome& outcome) {
  // A command that was carried out without success is still a proper answer, not a message fault.
  // VCSEC's form has no room here for outcome.reason, so only a generic error is sent;
  // infotainment passes the reason on.
  if (domain == vcp::Domain::vehicleSecurity) {
    vcp::FromVcsecMessage m;
    if (!outcome.result) {
      m.kind = vcp::FromVcsecMessage::Kind::nominalError;
      m.nominalError = vcp::GenericError::unknown;
    }
    return encode(m);
  }
  vcp::CarServerResponse r;
  r.hasActionStatus = true;
  r.ok = outcome.result;
  r.reason = outcome.reason;
  return encode(r);
}

}  // namespace

std::string responseEncryptionName(ResponseEncryption mode) {
  switch (mode) {
    case ResponseEncryption::ignored:
      return "ignored";
    case ResponseEncryption::whenAsked:
      return "when_asked";
    case ResponseEncryption::required:
      return "required";
  }
  // Reached only for a value outside the enumerators, since the switch has no default.
  return "when_asked";
}

std::optional<ResponseEncryption> responseEncryptionFromName(std::string_view name) {
  // Searches by the forward mapping so that each name is spelled once; a new mode must join this
  // list too, or its name will not be recognised.
  for (const auto mode :
       {ResponseEncryption::ignored, ResponseEncryption::whenAsked, ResponseEncryption::required}) {
    if (name == responseEncryptionName(mode)) return mode;
  }
  return std::nullopt;
}

Car::Car(std::string vin, Domain vcsec, Domain infotainment)
    : vin_(std::move(vin)), vcsec_(std::move(vcsec)), infotainment_(std::move(infotainment)) {}

// Key generation can fail, which a constructor could not report as a result, so the domains are
// made first and moved in. Both clocks start at `now`.
base::Result<std::unique_ptr<Car>> Car::create(std::string vin, TimePoint now) {
  auto vcsecKey = vcp::PrivateKey::generate();
  auto infotainmentKey = vcp::PrivateKey::generate();
  if (!vcsecKey || !infotainmentKey) return base::fail("the car cannot make its keys");
  Domain vcsec{vcp::Domain::vehicleSecurity, std::move(*vcsecKey), newEpoch(), now, {}};
  Domain infotainment{vcp::Domain::infotainment, std::move(*infotainmentKey), newEpoch(), now, {}};
  return std::unique_ptr<Car>(new Car(std::move(vin), std::move(vcsec), std::move(infotainment)));
}

// Replaces the whole list: a key missing from `points` is no longer accepted, though its counters
// remain.
void Car::enroll(std::vector<std::string> points) {
  std::lock_guard lock(mutex_);
  paired_ = std::move(points);
}

// The epoch, clock and counters change together. Counters have meaning only within an epoch, so
// clearing them while keeping the epoch would let commands already used pass again. The domain's
// key pair and the paired keys survive.
void Car::reboot(std::optional<vcp::Domain> which, TimePoint now) {
  std::lock_guard lock(mutex_);
  for (Domain* d : {&vcsec_, &infotainment_}) {
    if (which && *which != d->id) continue;
    d->epoch = newEpoch();
    d->timeZero = now;
    d->counters.clear();
  }
  // The skew is shared by both domains, so restarting one of them must leave it alone.
  if (!which) skew_ = 0;
}

// Sets the skew outright; repeated calls do not add up, and a negative value makes the clocks run
// behind.
void Car::skewClock(std::int64_t seconds) {
  std::lock_guard lock(mutex_);
  skew_ = seconds;
}

// The enrolled list is kept, so switching this off accepts the same keys again.
void Car::refuseKeys(bool on) {
  std::lock_guard lock(mutex_);
  refuseKeys_ = on;
}

void Car::answerBusy(int times) {
  std::lock_guard lock(mutex_);
  busy_ = std::max(times, 0);
}

void Car::setResponseEncryption(ResponseEncryption mode) {
  std::lock_guard lock(mutex_);
  encryption_ = mode;
}

// A snapshot for display and tests. Keys and epochs are raw bytes that JSON text cannot hold as
// they are, hence the hex; each counter shown is the highest one in its signer's window.
Json Car::state(TimePoint now) {
  std::lock_guard lock(mutex_);
  Json domains = Json::object();
  for (const Domain* d : {&vcsec_, &infotainment_}) {
    Json counters = Json::object();
    for (const auto& [signer, window] : d->counters) counters[hexOf(signer)] = window.highest();
    domains[vcp::domainName(d->id)] = {{"epoch", hexOf(d->epoch)},
                                       {"clock", clock(*d, now)},
                                       {"public_key", hexOf(d->key.publicPoint())},
                                       {"counters", std::move(counters)}};
  }
  Json s = Json::object();
  s["vin"] = vin_;
  s["domains"] = std::move(domains);
  s["clock_skew_s"] = skew_;
  s["refuse_key"] = refuseKeys_;
  s["busy"] = busy_;
  s["response_encryption"] = responseEncryptionName(encryption_);
  s["paired_keys"] = paired_.size();
  return s;
}

// Null for a domain this car does not have; answer turns that into an invalidDomains fault.
Car::Domain* Car::domain(vcp::Domain id) {
  if (id == vcp::Domain::vehicleSecurity) return &vcsec_;
  if (id == vcp::Domain::infotainment) return &infotainment_;
  return nullptr;
}

// Whole seconds since the domain's start plus the skew. Started 100 s ago, a skew of 20 gives 120
// and one of -150 gives 0: without the clamp the negative sum would wrap to a huge unsigned time.
std::uint32_t Car::clock(const Domain& d, TimePoint now) const {
  const std::int64_t elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(now - d.timeZero).count() + skew_;
  return static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(elapsed, 0, std::numeric_limits<std::uint32_t>::max()));
}

// Returns the signer's window, adding one that starts at 0 on first use; try_emplace leaves an
// existing window untouched.
vcp::CounterWindow& Car::counter(Domain& d, const std::string& signer) {
  return d.counters.try_emplace(signer, vcp::CounterWindow(0)).first->second;
}

bool Car::paired(const std::string& point) const {
  return !refuseKeys_ && std::find(paired_.begin(), paired_.end(), point) != paired_.end();
}

// Turns the addresses round: the domain becomes the sender, and the client's routing address, if
// it gave one, the destination.
vcp::RoutableMessage Car::replyTo(const vcp::RoutableMessage& request, const Domain& d) const {
  vcp::RoutableMessage reply;
  reply.fromDestination = vcp::Destination{.domain = d.id, .routingAddress = std::nullopt};
  if (request.fromDestination && request.fromDestination->routingAddress) {
    reply.toDestination = vcp::Destination{
        .domain = std::nullopt, .routingAddress = request.fromDestination->routingAddress};
  }
  // VCSEC leaves the request's uuid out of its answers for want of memory; infotainment copies it.
  if (d.id == vcp::Domain::infotainment) reply.requestUuid = request.uuid;
  return reply;
}

// Fills the reply with session info and a tag that only the holder of the signer's private key, or
// this car, can compute. The challenge is the request's uuid, which binds the info to that request
// so an older answer cannot stand in for it. The reply is touched only after the last step that
// can fail, so on error it goes back as it came.
base::Result<> Car::attachSessionInfo(vcp::RoutableMessage& reply, Domain& d,
                                      const std::string& signer, std::string_view challenge,
                                      vcp::SessionInfoStatus status, TimePoint now) {
  // Looks up without adding, unlike counter(): a stranger's handshake leaves no entry behind and
  // is told counter 0.
  const auto known = d.counters.find(signer);
  vcp::SessionInfo info{.counter = known == d.counters.end() ? 0 : known->second.highest(),
                        .publicKey = d.key.publicPoint(),
                        .epoch = d.epoch,
                        .clockTime = clock(d, now),
                        .status = status,
                        .handle = 0};
  // Encoded once because the tag covers these exact bytes, and the same bytes must be sent.
  const std::string encoded = encode(info);
  auto shared = d.key.sharedKey(signer);
  if (!shared) return std::unexpected(shared.error());
  auto keys = vcp::deriveSessionKeys(*shared);
  if (!keys) return std::unexpected(keys.error());
  auto metadata = vcp::sessionInfoMetadata(vin_, challenge);
  if (!metadata) return std::unexpected(metadata.error());
  auto tag = vcp::hmacSha256(keys->sessionInfo.view(), *metadata + encoded);
  if (!tag) return std::unexpected(tag.error());
  reply.payloadKind = vcp::PayloadKind::sessionInfo;
  reply.payload = encoded;
  reply.signatureData = vcp::SignatureData{.signerIdentity = std::nullopt,
                                           .kind = vcp::SignatureKind::sessionInfoTag,
                                           .personalized = {},
                                           .sessionInfoTag = std::move(*tag),
                                           .response = {}};
  return {};
}

// Keeps whatever payload the reply already has, so session info attached beforehand travels with
// the fault, and the record says whether it did.
Car::Reply Car::fault(vcp::RoutableMessage reply, vcp::MessageFault fault, Json record) const {
  reply.status = vcp::MessageStatus{.operationStatus = vcp::OperationStatus::error, .fault = fault};
  record["fault"] = vcp::faultName(fault);
  record["session_info"] = reply.payloadKind == vcp::PayloadKind::sessionInfo;
  return Reply{encode(reply), std::move(record)};
}

// A key that is not paired still gets complete session info, marked keyNotOnWhitelist, so the
// client learns why its commands would fail. The busy count plays no part here.
Car::Reply Car::handshake(const vcp::RoutableMessage& request, Domain& d, TimePoint now) {
  Json record = {{"domain", vcp::domainName(d.id)}, {"type", "session_info_request"}};
  vcp::RoutableMessage reply = replyTo(request, d);
  const std::string& point = request.sessionInfoRequest.publicKey;
  record["public_key"] = hexOf(point);
  const auto status =
      paired(point) ? vcp::SessionInfoStatus::ok : vcp::SessionInfoStatus::keyNotOnWhitelist;
  if (!attachSessionInfo(reply, d, point, request.uuid, status, now)) {
    return fault(std::move(reply), vcp::MessageFault::badParameter, std::move(record));
  }
  record["status"] = status == vcp::SessionInfoStatus::ok ? "OK" : "KEY_NOT_ON_WHITELIST";
  return Reply{encode(reply), std::move(record)};
}

// Checks a command, runs it and answers. The checks form a ladder where each returns at the first
// failure, so `run` sees only commands that passed them all. It is called under the car's lock, so
// a slow one holds up every other call that needs the lock.
Car::Reply Car::command(const vcp::RoutableMessage& request, Domain& d, TimePoint now,
                        const CarExecutor& run) {
  using vcp::MessageFault;
  Json record = {{"domain", vcp::domainName(d.id)}, {"type", "command"}};
  vcp::RoutableMessage reply = replyTo(request, d);
  const vcp::SignatureData* signature = request.signatureData ? &*request.signatureData : nullptr;
  const std::string signer =
      signature && signature->signerIdentity && signature->signerIdentity->publicKey
          ? *signature->signerIdentity->publicKey
          : std::string();
  // Besides refusing an unsigned command, this ensures `signature` is not null for the code below.
  if (signer.empty()) return fault(std::move(reply), MessageFault::badParameter, std::move(record));
  record["public_key"] = hexOf(signer);
  if (!paired(signer)) {
    return fault(std::move(reply), MessageFault::unknownKeyId, std::move(record));
  }
  // Only commands from paired keys use up a busy answer: after answerBusy(2) the next two are
  // refused and the third goes on.
  if (busy_ > 0) {
    --busy_;
    return fault(std::move(reply), MessageFault::busy, std::move(record));
  }
  // The Fleet API passes HMAC-signed commands only; AES-GCM is for Bluetooth.
  if (signature->kind != vcp::SignatureKind::hmacPersonalized) {
    return fault(std::move(reply), MessageFault::badParameter, std::move(record));
  }
  const bool askedToEncrypt = (request.flags & vcp::kFlagEncryptResponse) != 0;
  // Only the `required` mode insists on the flag; the others also accept commands without it.
  if (encryption_ == ResponseEncryption::required && !askedToEncrypt) {
    return fault(std::move(reply), MessageFault::requiresResponseEncryption, std::move(record));
  }
  const vcp::PersonalizedSignature& s = signature->personalized;
  record["counter"] = s.counter;
  record["expires_at"] = s.expiresAt;
  record["flags"] = request.flags;
  // Refuses with current session info attached. If attaching fails, the fault goes out without it.
  // The call moves `reply` and `record` away, so it must be the last use of both, as in the
  // returns below.
  auto resync = [&](MessageFault f) {
    (void)attachSessionInfo(reply, d, signer, request.uuid, vcp::SessionInfoStatus::ok, now);
    return fault(std::move(reply), f, std::move(record));
  };
  // In the order Tesla's verifier checks them.
  const std::uint32_t clock = this->clock(d, now);
  // Read once, so that all the time checks below, and the record, use the same second.
  record["car_clock"] = clock;
  // An empty epoch passes here, but the tag is computed below with the car's own epoch, so the
  // client must have signed with that one anyway.
  if (!s.epoch.empty() && s.epoch != d.epoch) return resync(MessageFault::incorrectEpoch);
  // An expiry of 0 means none was given, and one equal to the clock is still in time.
  if (s.expiresAt != 0 && s.expiresAt < clock) return resync(MessageFault::timeExpired);
  if (s.expiresAt > kEpochSeconds) return resync(MessageFault::badParameter);
  vcp::CounterWindow& window = counter(d, signer);
  // With highest counter 10 and clock 100, counter 11 passes with any expiry; counter 8 passes
  // when it expires at 120 but not at 140 or with no expiry. The subtraction cannot wrap, since an
  // expiry before the clock has already returned. A counter equal to the highest gets through here
  // and is judged after the signature.
  if ((s.counter == 0 || s.counter < window.highest()) &&
      (s.expiresAt == 0 || s.expiresAt - clock > kMaxSecondsWithoutCounter)) {
    return resync(MessageFault::timeToLiveTooLong);
  }
  auto shared = d.key.sharedKey(signer);
  if (!shared) return fault(std::move(reply), MessageFault::badParameter, std::move(record));
  auto keys = vcp::deriveSessionKeys(*shared);
  // The VIN, domain and epoch are the car's own, the rest comes from the request. A command signed
  // for another car, domain or epoch therefore yields a different tag.
  auto metadata =
      vcp::commandMetadata(vcp::CommandFields{.type = vcp::SignatureType::hmacPersonalized,
                                              .domain = d.id,
                                              .vin = vin_,
                                              .epoch = d.epoch,
                                              .expiresAt = s.expiresAt,
                                              .counter = s.counter,
                                              .flags = request.flags});
  if (!keys || !metadata) return fault(std::move(reply), MessageFault::internal, std::move(record));
  auto expected = vcp::hmacSha256(keys->command.view(), *metadata + request.payload);
  // The comparison takes equal time wherever the tags differ, so its duration does not tell how
  // much of a guess was right.
  if (!expected || !vcp::constantTimeEqual(*expected, s.tag)) {
    return resync(MessageFault::invalidSignature);
  }
  // The window may move only after the tag has matched; otherwise a forged message with a high
  // counter could shut out the real client. Counter 0 skips the window and is bounded by the short
  // expiry demanded above.
  if (s.counter > 0) {
    // VCSEC takes its commands in counter order; infotainment within a window.
    const bool inOrder = d.id != vcp::Domain::vehicleSecurity || s.counter > window.highest();
    // With highest 10, VCSEC refuses counter 9 without consulting the window, while infotainment
    // lets the window decide.
    if (!inOrder || !window.accept(s.counter)) return resync(MessageFault::invalidTokenOrCounter);
  }

  std::optional<CarCommand> wanted;
  // The session has been proved good by now, so the faults from here on carry no session info: a
  // resync would not help.
  if (d.id == vcp::Domain::vehicleSecurity) {
    auto m = vcp::decodeUnsignedMessage(request.payload);
    if (!m) return fault(std::move(reply), MessageFault::decoding, std::move(record));
    wanted = vcsecCommand(*m);
  } else {
    auto a = vcp::decodeCarServerAction(request.payload);
    if (!a) return fault(std::move(reply), MessageFault::decoding, std::move(record));
    wanted = infotainmentCommand(*a);
  }
  // The payload decoded but matches no command the simulator knows, so `run` is not called.
  if (!wanted) return fault(std::move(reply), MessageFault::invalidCommand, std::move(record));
  record["command"] = wanted->name;
  record["params"] = wanted->params;
  // The command takes effect here, before the answer is built, so an internal fault further down
  // does not mean that nothing was done.
  const CommandOutcome outcome = run(*wanted);
  record["result"] = outcome.result;
  record["reason"] = outcome.reason;

  std::string payload = domainAnswer(d.id, outcome);
  // In `ignored` mode the client's wish is passed over and the answer goes out in plain form.
  const bool encrypt = askedToEncrypt && encryption_ != ResponseEncryption::ignored;
  record["encrypted_response"] = encrypt;
  if (encrypt) {
    // Hashing the request's tag ties the answer to this one request, so it cannot be taken for the
    // answer to another.
    const std::string hash = vcp::requestHash(vcp::SignatureType::hmacPersonalized, d.id, s.tag);
    // The client must rebuild the same metadata to open the answer, so reply.flags must not change
    // after this point.
    auto aad = vcp::responseMetadata(vcp::ResponseFields{.domain = d.id,
                                                         .vin = vin_,
                                                         .counter = s.counter,
                                                         .flags = reply.flags,
                                                         .requestHash = hash,
                                                         .fault = MessageFault::none});
    if (!aad) return fault(std::move(reply), MessageFault::internal, std::move(record));
    // Sealing uses the shared key itself, not the derived key that checks commands, and
    // authenticates the metadata's hash. The nonce and tag travel in the signature data, apart
    // from the ciphertext.
    auto sealed = vcp::aesGcmSeal(keys->shared, payload, vcp::sha256(*aad));
    if (!sealed) return fault(std::move(reply), MessageFault::internal, std::move(record));
    payload = std::move(sealed->ciphertext);
    reply.signatureData = vcp::SignatureData{.signerIdentity = std::nullopt,
                                             .kind = vcp::SignatureKind::aesGcmResponse,
                                             .personalized = {},
                                             .sessionInfoTag = {},
                                             .response = {.nonce = std::move(sealed->nonce),
                                                          .counter = s.counter,
                                                          .tag = std::move(sealed->tag)}};
  }
  reply.payloadKind = vcp::PayloadKind::protobufMessage;
  reply.payload = std::move(payload);
  return Reply{encode(reply), std::move(record)};
}

Car::Reply Car::answer(std::string_view bytes, TimePoint now, const CarExecutor& run) {
  std::lock_guard lock(mutex_);
  auto request = vcp::decodeRoutableMessage(bytes);
  if (!request) {
    // Nothing is known about the sender, so the fault goes out with no address or uuid.
    return fault(vcp::RoutableMessage{}, vcp::MessageFault::decoding, Json{{"type", "unreadable"}});
  }
  Domain* d = request->toDestination && request->toDestination->domain
                  ? domain(*request->toDestination->domain)
                  : nullptr;
  // Covers a missing destination, one without a domain and a domain the car lacks. replyTo needs a
  // domain to speak for, so the sender's address is copied whole instead.
  if (d == nullptr) {
    vcp::RoutableMessage reply;
    if (request->fromDestination) reply.toDestination = request->fromDestination;
    return fault(std::move(reply), vcp::MessageFault::invalidDomains,
                 Json{{"type", "misaddressed"}});
  }
  switch (request->payloadKind) {
    case vcp::PayloadKind::sessionInfoRequest:
      return handshake(*request, *d, now);
    case vcp::PayloadKind::protobufMessage:
      return command(*request, *d, now, run);
    // The domain is known even though the payload kind is not handled, so the fault can be
    // addressed properly.
    default:
      return fault(replyTo(*request, *d), vcp::MessageFault::badParameter,
                   Json{{"domain", vcp::domainName(d->id)}, {"type", "unknown"}});
  }
}

}  // namespace sim
