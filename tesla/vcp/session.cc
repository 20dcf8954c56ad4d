/*
 * Keeps the state shared with one domain of the car and uses it to sign commands and open answers.
 * A handshake request goes out first; reading its answer checks the session info and fills in
 * keys, epoch, counter and clock, after which signing works. Later answers may refresh that state
 * or carry a payload, in plain text or encrypted. New state is written only after the checks on it
 * have passed.
 */
#include "tesla/vcp/session.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "tesla/vcp/metadata.h"

namespace tesla::vcp {

namespace {

constexpr std::size_t kIdBytes = 16;
constexpr std::size_t kEpochBytes = 16;

}  // namespace

Session::Session(const PrivateKey& key, std::string vin, Domain domain)
    : key_(key), vin_(std::move(vin)), domain_(domain) {}

// Dropping the keys also lifts the tie to the car's public key: until then adopt refuses session
// info that names another one. The client key, VIN and domain stay.
void Session::reset() {
  ready_ = false;
  keys_.reset();
  carKey_.clear();
  epoch_.clear();
  counter_ = 0;
  clockTime_ = 0;
  timeZero_ = {};
}

// Meaningful only once session info has set timeZero_. If the car reported 100 seconds, the result
// 30 seconds later is 130; values outside the 32-bit range are clamped.
std::uint32_t Session::carClock(SteadyTime now) const {
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - timeZero_).count();
  if (elapsed <= 0) return 0;
  return static_cast<std::uint32_t>(
      std::min<std::int64_t>(elapsed, std::numeric_limits<std::uint32_t>::max()));
}

// Changes nothing in the session and takes no counter. The uuid doubles as the challenge that the
// car's session info tag must cover. The request hash stays empty, which is how read tells that no
// encrypted answer can belong to this request.
base::Result<SentRequest> Session::handshakeRequest() const {
  auto uuid = randomBytes(kIdBytes);
  auto address = randomBytes(kIdBytes);
  if (!uuid || !address) return base::fail("the random generator failed");
  RoutableMessage m;
  m.toDestination = Destination{.domain = domain_, .routingAddress = std::nullopt};
  m.fromDestination = Destination{.domain = std::nullopt, .routingAddress = *address};
  m.payloadKind = PayloadKind::sessionInfoRequest;
  m.sessionInfoRequest.publicKey = key_.publicPoint();
  m.uuid = *uuid;
  SentRequest request;
  request.message = encode(m);
  request.uuid = std::move(*uuid);
  request.routingAddress = std::move(*address);
  return request;
}

base::Result<SentRequest> Session::sign(std::string_view payload, SteadyTime now,
                                        std::chrono::seconds lifetime, std::uint32_t flags) {
  if (!ready_ || !keys_) return base::fail("no session with the car yet");
  // One more increment would wrap to 0 and start repeating counters within the epoch.
  if (counter_ == std::numeric_limits<std::uint32_t>::max()) {
    return base::fail("the session's counter is used up");
  }
  auto uuid = randomBytes(kIdBytes);
  auto address = randomBytes(kIdBytes);
  if (!uuid || !address) return base::fail("the random generator failed");
  // Taken before anything is sent, so that no counter is ever used twice.
  const std::uint32_t counter = ++counter_;
  // Summed in 64 bits so that it cannot wrap: a clock of 4294967290 plus 15 seconds gives
  // 4294967305, which is then capped at 4294967295.
  const std::uint64_t expires = std::uint64_t{carClock(now)} + lifetime.count();
  PersonalizedSignature signature{.epoch = epoch_,
                                  .nonce = {},
                                  .counter = counter,
                                  .expiresAt = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                      expires, std::numeric_limits<std::uint32_t>::max())),
                                  .tag = {}};
  auto metadata = commandMetadata(CommandFields{.type = SignatureType::hmacPersonalized,
                                                .domain = domain_,
                                                .vin = vin_,
                                                .epoch = epoch_,
                                                .expiresAt = signature.expiresAt,
                                                .counter = counter,
                                                .flags = flags});
  if (!metadata) return std::unexpected(metadata.error());
  // The tag covers the metadata with its end marker and then the payload, in that order. The
  // payload itself travels unencrypted.
  metadata->append(payload);
  auto tag = hmacSha256(keys_->command.view(), *metadata);
  if (!tag) return std::unexpected(tag.error());
  signature.tag = *tag;

  RoutableMessage m;
  m.toDestination = Destination{.domain = domain_, .routingAddress = std::nullopt};
  m.fromDestination = Destination{.domain = std::nullopt, .routingAddress = *address};
  m.payloadKind = PayloadKind::protobufMessage;
  m.payload = payload;
  m.signatureData = SignatureData{
      .signerIdentity = KeyIdentity{.publicKey = key_.publicPoint(), .handle = std::nullopt},
      .kind = SignatureKind::hmacPersonalized,
      .personalized = signature,
      .sessionInfoTag = {},
      .response = {}};
  m.uuid = *uuid;
  // Must be the same flags as in the metadata above, or the tag would not match what the message
  // says.
  m.flags = flags;

  SentRequest request;
  request.message = encode(m);
  request.uuid = std::move(*uuid);
  request.routingAddress = std::move(*address);
  request.requestHash = requestHash(SignatureType::hmacPersonalized, domain_, *tag);
  request.counter = counter;
  request.flags = flags;
  return request;
}

// All checks come before the first write to the session, so a failure leaves it untouched. Success
// does not imply a change: an unpaired key or older session info also returns without one.
base::Result<> Session::adopt(std::string_view encoded, std::string_view tag,
                              const SentRequest& request, SteadyTime sentAt, SteadyTime now,
                              bool& notPaired) {
  // Time spent in transit becomes clock error: if the answer took 4 seconds, the reckoned start of
  // the epoch can be up to 4 seconds late and the car's clock reads that much behind. Exactly 10
  // seconds still passes.
  if (now - sentAt > kMaxSessionInfoLatency) {
    return base::fail("the car's session info came too late to be trusted");
  }
  auto info = decodeSessionInfo(encoded);
  if (!info) return std::unexpected(info.error());
  // Once a session has the domain's key it keeps it: session info naming another key is not
  // from the car this session began with.
  if (keys_ && info->publicKey != carKey_) {
    return base::fail("the car's session info names another key than the session's");
  }
  // Keys derived from a public key not yet authenticated stay local until the tag has proved it;
  // storing them earlier would bind the session to an unproven key.
  std::optional<SessionKeys> fresh;
  if (!keys_) {
    auto shared = key_.sharedKey(info->publicKey);
    if (!shared) return std::unexpected(shared.error());
    auto derived = deriveSessionKeys(*shared);
    if (!derived) return std::unexpected(derived.error());
    fresh = std::move(*derived);
  }
  const SessionKeys& keys = fresh ? *fresh : *keys_;
  auto metadata = sessionInfoMetadata(vin_, request.uuid);
  if (!metadata) return std::unexpected(metadata.error());
  // The bytes are authenticated as received. Encoding the decoded struct again could lose fields
  // the decoder passed over, and the tag would no longer match.
  metadata->append(encoded);
  auto expected = hmacSha256(keys.sessionInfo.view(), *metadata);
  if (!expected) return std::unexpected(expected.error());
  // The comparison takes the same time wherever the bytes differ, so timing does not show how much
  // of a tag was right.
  if (!constantTimeEqual(*expected, tag)) {
    return base::fail("the car's session info does not authenticate");
  }
  // Read only after the tag has matched, so an unauthenticated message cannot declare the key
  // unpaired.
  if (info->status == SessionInfoStatus::keyNotOnWhitelist) {
    notPaired = true;
    return {};
  }
  if (info->status != SessionInfoStatus::ok) return base::fail("the car's session info is refused");
  if (info->epoch.size() != kEpochBytes) return base::fail("the car's epoch is not 16 bytes");

  const auto start = now - std::chrono::seconds(info->clockTime);
  // Here the counter may go down, because counters are counted per epoch.
  if (!ready_ || info->epoch != epoch_) {
    // A new epoch (the domain restarted) brings its own counter.
    epoch_ = info->epoch;
    counter_ = info->counter;
  } else if (info->clockTime < clockTime_) {
    return {};  // older than what the session has: it changes nothing
  } else {
    // Commands already signed may be ahead of what the car has seen: with 12 used here and 10
    // reported, 12 stays and the next command takes 13.
    counter_ = std::max(counter_, info->counter);
  }
  clockTime_ = info->clockTime;
  // A car clock of 500 places the start of the epoch 500 seconds before now; carClock counts from
  // there.
  timeZero_ = start;
  // Keys and public key are stored together, since later session info is compared with carKey_
  // whenever keys_ is set.
  if (fresh) {
    keys_ = std::move(fresh);
    carKey_ = info->publicKey;
  }
  ready_ = true;
  return {};
}

// Addressing is checked first, then the message is handled as session info, as a payload, or as a
// bare status. The request is not const because its window records the counters of encrypted
// answers.
base::Result<Answer> Session::read(std::string_view bytes, SentRequest& request, SteadyTime sentAt,
                                   SteadyTime now) {
  auto decoded = decodeRoutableMessage(bytes);
  if (!decoded) return std::unexpected(decoded.error());
  const RoutableMessage& m = *decoded;
  if (!m.fromDestination || m.fromDestination->domain != domain_) {
    return base::fail("the answer is not from the domain the request went to");
  }
  // A missing routing address compares unequal to the request's, so it is refused too.
  if (!m.toDestination || m.toDestination->routingAddress != request.routingAddress) {
    return base::fail("the answer is not addressed to this request");
  }
  // An answer may leave the request's uuid out; the routing address checked above still has to
  // match.
  if (!m.requestUuid.empty() && m.requestUuid != request.uuid) {
    return base::fail("the answer is to another request");
  }
  Answer answer;
  // Taken before the branches because a fault can arrive together with session info, and because
  // the fault is part of an encrypted answer's metadata.
  if (m.status) {
    answer.fault = m.status->fault;
    answer.operationStatus = m.status->operationStatus;
  }
  const SignatureData* signature = m.signatureData ? &*m.signatureData : nullptr;
  if (m.payloadKind == PayloadKind::sessionInfo) {
    if (signature == nullptr || signature->kind != SignatureKind::sessionInfoTag) {
      return base::fail("the car's session info has no tag");
    }
    auto adopted =
        adopt(m.payload, signature->sessionInfoTag, request, sentAt, now, answer.keyNotOnWhitelist);
    if (!adopted) return std::unexpected(adopted.error());
    answer.hadSessionInfo = true;
    return answer;
  }
  if (m.payloadKind != PayloadKind::protobufMessage) return answer;
  answer.hasPayload = true;
  if (signature == nullptr || signature->kind != SignatureKind::aesGcmResponse) {
    // Cars before 2024.38 answer in plain text whatever the request's flags say.
    answer.payload = m.payload;
    return answer;
  }
  if (!keys_ || request.requestHash.empty()) {
    return base::fail("an encrypted answer to a request that was not signed");
  }
  const ResponseSignature& sealed = signature->response;
  // Counter, flags and fault come from the answer, the request hash from our side. If one of them
  // differs from what the car sealed, the associated data differs and decryption fails.
  auto metadata = responseMetadata(ResponseFields{.domain = domain_,
                                                  .vin = vin_,
                                                  .counter = sealed.counter,
                                                  .flags = m.flags,
                                                  .requestHash = request.requestHash,
                                                  .fault = answer.fault});
  if (!metadata) return std::unexpected(metadata.error());
  auto plaintext =
      aesGcmOpen(keys_->shared, sealed.nonce, m.payload, sealed.tag, sha256(*metadata));
  if (!plaintext) return std::unexpected(plaintext.error());
  // Asked only after decryption has succeeded, so a forged message cannot use up a counter that a
  // genuine answer needs.
  if (!request.responses.accept(sealed.counter)) {
    return base::fail("the car's answer repeats a counter already seen for this request");
  }
  answer.encrypted = true;
  answer.payload = std::move(*plaintext);
  return answer;
}

}  // namespace tesla::vcp
