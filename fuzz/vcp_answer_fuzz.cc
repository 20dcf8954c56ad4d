// The car's answer to a signed command -> Session::read, and the readers under it: the
// RoutableMessage decoder, the VCSEC and CarServer answer decoders, and the Fleet body reader.
// The session is Tesla's published one (protocol.md: the test client key, its VIN, the vehicle's
// session info at counter 6) and the request a fixed one, so that seeds holding session info
// tagged for it, or an answer encrypted for it, reach the code past the tag checks. The input is
// read as it is, and again with its addressing set to the request's, so that mutations of any
// answer get past the address checks too.
//
// Invariants: decoding is a fixed point after one round (decode, encode, decode, encode gives the
// same bytes); a read that fails leaves the session as it was, and says why in text without a
// control character; one that succeeds never takes the counter back within the epoch, and reads
// an encrypted payload only once; the Fleet body reader gives bytes whose base64 reads back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/base64.h"
#include "fuzz/check.h"
#include "tesla/vcp/car_server.h"
#include "tesla/vcp/fleet_body.h"
#include "tesla/vcp/outcome.h"
#include "tesla/vcp/session.h"
#include "tesla/vcp/vcsec.h"
#include "tests/tesla/vcp_test_keys.h"

namespace {

namespace vcp = tesla::vcp;

const vcp::PrivateKey& clientKey() {
  static const vcp::PrivateKey key = vcptest::load(vcptest::kClientKeyPem);
  return key;
}

// The command request the answers are read against: the published handshake's uuid and
// address, counter 7, and a request hash of the HMAC type byte and 32 bytes of 0xA5.
vcp::SentRequest commandRequest() {
  vcp::SentRequest r = vcptest::publishedRequest();
  r.requestHash = "\x08" + std::string(32, '\xa5');
  r.counter = 7;
  r.flags = vcp::kFlagEncryptResponse;
  return r;
}

void checkFixedPoint(std::string_view bytes) {
  auto once = vcp::decodeRoutableMessage(bytes);
  if (!once) return;
  const std::string encoded = vcp::encode(*once);
  auto twice = vcp::decodeRoutableMessage(encoded);
  fuzz::check(twice.has_value(), "what the encoder writes, the decoder reads");
  fuzz::check(vcp::encode(*twice) == encoded, "decode and encode reach a fixed point");
}

void readAnswer(std::string_view bytes) {
  const auto t0 = vcp::SteadyTime{} + std::chrono::hours(1000);
  vcp::Session session(clientKey(), vcptest::kVin, vcp::Domain::infotainment);
  vcp::SentRequest hello = vcptest::publishedRequest();
  fuzz::check(session.read(vcp::encode(vcptest::publishedAnswer()), hello, t0, t0).has_value(),
              "the published handshake starts the session");
  const std::uint32_t counter = session.counter();
  const std::string epoch = session.epoch();

  vcp::SentRequest request = commandRequest();
  auto answer = session.read(bytes, request, t0, t0 + std::chrono::seconds(1));
  if (!answer) {
    fuzz::check(!answer.error().message.empty() && !fuzz::hasControlChar(answer.error().message),
                "a refusal says why, in plain text");
    fuzz::check(session.ready() && session.counter() == counter && session.epoch() == epoch,
                "a refused answer leaves the session as it was");
    return;
  }
  fuzz::check(!answer->encrypted || answer->hasPayload, "a decrypted answer has a payload");
  fuzz::check(answer->hadSessionInfo || (session.counter() == counter && session.epoch() == epoch),
              "only session info changes the session");
  if (answer->hadSessionInfo && !answer->keyNotOnWhitelist && session.epoch() == epoch) {
    fuzz::check(session.counter() >= counter, "the counter never goes back within an epoch");
  }
  if (answer->encrypted) {
    fuzz::check(!session.read(bytes, request, t0, t0), "an encrypted answer is read only once");
  }
  for (const auto domain : {vcp::Domain::infotainment, vcp::Domain::vehicleSecurity}) {
    (void)vcp::outcomeOf(domain, answer->hasPayload, answer->payload);
  }
}

// The input with its addressing made the request's, when it decodes at all.
std::string readdressed(std::string_view bytes) {
  auto m = vcp::decodeRoutableMessage(bytes);
  if (!m) return {};
  const vcp::SentRequest request = commandRequest();
  m->toDestination =
      vcp::Destination{.domain = std::nullopt, .routingAddress = request.routingAddress};
  m->fromDestination =
      vcp::Destination{.domain = vcp::Domain::infotainment, .routingAddress = std::nullopt};
  m->requestUuid = request.uuid;
  return vcp::encode(*m);
}

void checkApplicationDecoders(std::string_view bytes) {
  // A member this code does not model (`other`) is not written back, so it is not compared.
  if (auto m = vcp::decodeFromVcsecMessage(bytes);
      m && m->kind != vcp::FromVcsecMessage::Kind::other) {
    auto back = vcp::decodeFromVcsecMessage(vcp::encode(*m));
    fuzz::check(back.has_value() && back->kind == m->kind, "a VCSEC answer reads back");
  }
  if (auto r = vcp::decodeCarServerResponse(bytes)) {
    auto back = vcp::decodeCarServerResponse(vcp::encode(*r));
    fuzz::check(back.has_value() && back->ok == r->ok && back->reason == r->reason,
                "a CarServer answer reads back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::asText(data, size);
  checkFixedPoint(bytes);
  readAnswer(bytes);
  if (const std::string again = readdressed(bytes); !again.empty()) readAnswer(again);
  checkApplicationDecoders(bytes);
  if (auto message = vcp::signedCommandAnswer(bytes)) {
    fuzz::check(base::base64Decode(base::base64Encode(*message)) == *message,
                "the body's message survives base64");
  }
  return 0;
}
