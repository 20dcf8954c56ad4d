// A session with one domain of a car, against Tesla's published handshake and against a car
// played here by hand: metadata written out byte by byte, tags and ciphertexts made with the
// car's key. The simulated car's own tests (tests/sim/tesla) drive the Signer through faults.
#include <gtest/gtest.h>

#include "tesla/vcp/car_server.h"
#include "tesla/vcp/command.h"
#include "tesla/vcp/metadata.h"
#include "tesla/vcp/session.h"
#include "tests/tesla/vcp_test_keys.h"

namespace {

using namespace tesla::vcp;
using namespace std::chrono_literals;
using vcptest::hex;
using vcptest::unhex;

const SteadyTime kStart = SteadyTime{} + 1000h;

// The car's side of it, written out here rather than taken from the code under test.
struct HandCar {
  PrivateKey key = vcptest::load(vcptest::kVehicleKeyPem);
  std::string clientPoint = unhex(vcptest::kClientPoint);

  SessionKeys keys() const { return deriveSessionKeys(key.sharedKey(clientPoint).value()).value(); }

  // An answer to `request` carrying session info signed for its uuid.
  std::string withInfo(const SentRequest& request, const SessionInfo& info,
                       Domain domain = Domain::infotainment,
                       MessageFault fault = MessageFault::none) const {
    const std::string encoded = encode(info);
    const std::string metadata = unhex(
                                     "000106"
                                     "0211") +
                                 vcptest::kVin + "\x06\x10" + request.uuid + "\xff";
    RoutableMessage m;
    m.toDestination = Destination{.routingAddress = request.routingAddress};
    m.fromDestination = Destination{.domain = domain};
    m.payloadKind = PayloadKind::sessionInfo;
    m.payload = encoded;
    m.signatureData = SignatureData{
        .kind = SignatureKind::sessionInfoTag,
        .sessionInfoTag = hmacSha256(keys().sessionInfo.view(), metadata + encoded).value()};
    m.requestUuid = request.uuid;
    if (fault != MessageFault::none) {
      m.status = MessageStatus{.operationStatus = OperationStatus::error, .fault = fault};
    }
    return encode(m);
  }

  SessionInfo info(std::uint32_t counter, std::string epoch, std::uint32_t clock) const {
    return SessionInfo{.counter = counter,
                       .publicKey = key.publicPoint(),
                       .epoch = std::move(epoch),
                       .clockTime = clock};
  }

  // An encrypted answer: AES-GCM under K, the associated data the SHA-256 of the response
  // metadata spelled out below.
  std::string encrypted(const SentRequest& request, const std::string& plaintext,
                        std::uint32_t counter, MessageFault sealedFault = MessageFault::none,
                        MessageFault statedFault = MessageFault::none) const {
    auto be32 = [](std::uint32_t v) {
      return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16 & 0xFF),
                         static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)};
    };
    const std::string metadata = unhex(
                                     "000109"
                                     "010103"
                                     "0211") +
                                 vcptest::kVin + "\x05\x04" + be32(counter) + "\x07\x04" + be32(0) +
                                 "\x08" + static_cast<char>(request.requestHash.size()) +
                                 request.requestHash + "\x09\x04" +
                                 be32(static_cast<std::uint32_t>(sealedFault)) + "\xff";
    auto sealed = aesGcmSeal(keys().shared, plaintext, sha256(metadata)).value();
    RoutableMessage m;
    m.toDestination = Destination{.routingAddress = request.routingAddress};
    m.fromDestination = Destination{.domain = Domain::infotainment};
    m.payloadKind = PayloadKind::protobufMessage;
    m.payload = sealed.ciphertext;
    m.signatureData =
        SignatureData{.kind = SignatureKind::aesGcmResponse,
                      .response = {.nonce = sealed.nonce, .counter = counter, .tag = sealed.tag}};
    m.requestUuid = request.uuid;
    if (statedFault != MessageFault::none) {
      m.status = MessageStatus{.operationStatus = OperationStatus::error, .fault = statedFault};
    }
    return encode(m);
  }
};

using vcptest::publishedAnswer;
using vcptest::publishedRequest;

class VcpSession : public ::testing::Test {
 protected:
  PrivateKey client = vcptest::load(vcptest::kClientKeyPem);
  Session session{client, vcptest::kVin, Domain::infotainment};
  HandCar car;

  void startPublished() {
    SentRequest request = publishedRequest();
    auto answer = session.read(encode(publishedAnswer()), request, kStart, kStart + 1s);
    ASSERT_TRUE(answer) << answer.error().message;
    ASSERT_TRUE(session.ready());
  }

  SentRequest honk(SteadyTime at = kStart + 1s) {
    auto r = session.sign(payloadOf(Command{.kind = CommandKind::honkHorn}), at, 10s, 0);
    EXPECT_TRUE(r) << r.error().message;
    return r ? std::move(*r) : SentRequest{};
  }
};

TEST_F(VcpSession, TheHandshakeRequestCarriesTheClientKey) {
  auto request = session.handshakeRequest();
  ASSERT_TRUE(request);
  auto m = decodeRoutableMessage(request->message);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->toDestination->domain, Domain::infotainment);
  EXPECT_EQ(m->fromDestination->routingAddress, request->routingAddress);
  EXPECT_EQ(request->routingAddress.size(), 16u);
  EXPECT_EQ(m->uuid, request->uuid);
  EXPECT_EQ(request->uuid.size(), 16u);
  EXPECT_EQ(m->payloadKind, PayloadKind::sessionInfoRequest);
  EXPECT_EQ(hex(m->sessionInfoRequest.publicKey), vcptest::kClientPoint);
  EXPECT_FALSE(m->signatureData);
  EXPECT_NE(session.handshakeRequest()->uuid, request->uuid);
}

TEST_F(VcpSession, ThePublishedHandshakeStartsTheSession) {
  startPublished();
  EXPECT_EQ(session.counter(), 6u);
  EXPECT_EQ(hex(session.epoch()), vcptest::kEpoch);
  EXPECT_EQ(session.carClock(kStart + 1s), 2650u);
  EXPECT_EQ(session.carClock(kStart + 6s), 2655u);
}

TEST_F(VcpSession, AnAnswerThatDoesNotHoldUpIsRefused) {
  const struct Case {
    const char* name;
    std::function<void(RoutableMessage&)> change;
    std::chrono::seconds delay = 1s;
  } cases[] = {
      {"a wrong tag", [](RoutableMessage& m) { m.signatureData->sessionInfoTag[5] ^= 1; }},
      {"no tag", [](RoutableMessage& m) { m.signatureData.reset(); }},
      {"session info changed under its tag", [](RoutableMessage& m) { m.payload[1] = 99; }},
      {"too late to trust", [](RoutableMessage&) {}, 11s},
      {"to another address",
       [](RoutableMessage& m) { m.toDestination->routingAddress->at(0) ^= 1; }},
      {"from another domain",
       [](RoutableMessage& m) { m.fromDestination->domain = Domain::vehicleSecurity; }},
      {"without a source", [](RoutableMessage& m) { m.fromDestination.reset(); }},
      {"to another request", [](RoutableMessage& m) { m.requestUuid[0] ^= 1; }},
      {"unreadable", [](RoutableMessage& m) { m.payload = "\xff"; }},
  };
  for (const auto& c : cases) {
    RoutableMessage m = publishedAnswer();
    c.change(m);
    SentRequest request = publishedRequest();
    EXPECT_FALSE(session.read(encode(m), request, kStart, kStart + c.delay)) << c.name;
    EXPECT_FALSE(session.ready()) << c.name;
  }
}

TEST_F(VcpSession, ACommandIsSignedAsTheCarChecksIt) {
  startPublished();
  const std::string payload = payloadOf(Command{.kind = CommandKind::honkHorn});
  auto request = session.sign(payload, kStart + 3s, 10s, kFlagEncryptResponse);
  ASSERT_TRUE(request);
  auto m = decodeRoutableMessage(request->message);
  ASSERT_TRUE(m && m->signatureData);
  EXPECT_EQ(m->toDestination->domain, Domain::infotainment);
  EXPECT_EQ(m->fromDestination->routingAddress, request->routingAddress);
  EXPECT_EQ(m->payload, payload);
  EXPECT_EQ(m->flags, kFlagEncryptResponse);
  EXPECT_EQ(hex(*m->signatureData->signerIdentity->publicKey), vcptest::kClientPoint);
  ASSERT_EQ(m->signatureData->kind, SignatureKind::hmacPersonalized);
  const PersonalizedSignature& s = m->signatureData->personalized;
  EXPECT_EQ(hex(s.epoch), vcptest::kEpoch);
  EXPECT_EQ(s.counter, 7u);
  EXPECT_EQ(s.expiresAt, 2652u + 10u);
  // SIGNATURE_TYPE 8, DOMAIN 3, the VIN, the epoch, EXPIRES_AT 2662, COUNTER 7, FLAGS 2, end.
  const std::string metadata = unhex(
                                   "000108"
                                   "010103"
                                   "0211") +
                               vcptest::kVin +
                               unhex(std::string("0310") + vcptest::kEpoch +
                                     "040400000a66"
                                     "050400000007"
                                     "070400000002"
                                     "ff");
  EXPECT_EQ(s.tag, hmacSha256(car.keys().command.view(), metadata + payload).value());
  EXPECT_EQ(request->requestHash, "\x08" + s.tag);
  EXPECT_EQ(request->counter, 7u);
  EXPECT_EQ(honk().counter, 8u);
}

TEST_F(VcpSession, VcsecRequestHashesAreCutTo17Bytes) {
  Session vcsec(client, vcptest::kVin, Domain::vehicleSecurity);
  auto hello = vcsec.handshakeRequest().value();
  auto answer = vcsec.read(
      car.withInfo(hello, car.info(1, std::string(16, 'e'), 10), Domain::vehicleSecurity), hello,
      kStart, kStart);
  ASSERT_TRUE(answer) << answer.error().message;
  auto request = vcsec.sign(payloadOf(Command{.kind = CommandKind::unlock}), kStart, 10s, 0);
  ASSERT_TRUE(request);
  auto m = decodeRoutableMessage(request->message).value();
  EXPECT_EQ(m.toDestination->domain, Domain::vehicleSecurity);
  EXPECT_EQ(request->requestHash, "\x08" + m.signatureData->personalized.tag.substr(0, 16));
}

TEST_F(VcpSession, TheCounterNeverGoesBackWithinAnEpoch) {
  startPublished();
  honk();
  SentRequest request = honk();
  ASSERT_EQ(request.counter, 8u);
  const std::string epoch = unhex(vcptest::kEpoch);
  const struct Step {
    const char* name;
    SessionInfo info;
    std::uint32_t counter;
    std::uint32_t clock;  // the car's clock by the session, as it was read
  } steps[] = {
      {"a lower counter, same epoch", car.info(3, epoch, 2700), 8, 2700},
      {"a higher counter, same epoch", car.info(20, epoch, 2710), 20, 2710},
      {"older than the last, same epoch", car.info(50, epoch, 2600), 20, 2710},
      {"a new epoch brings its own counter", car.info(2, std::string(16, 'n'), 5), 2, 5},
  };
  for (const auto& step : steps) {
    auto answer = session.read(
        car.withInfo(request, step.info, Domain::infotainment, MessageFault::incorrectEpoch),
        request, kStart, kStart);
    ASSERT_TRUE(answer) << step.name << ": " << answer.error().message;
    EXPECT_TRUE(answer->hadSessionInfo) << step.name;
    EXPECT_EQ(answer->fault, MessageFault::incorrectEpoch) << step.name;
    EXPECT_EQ(session.counter(), step.counter) << step.name;
    EXPECT_EQ(session.carClock(kStart), step.clock) << step.name;
  }
  EXPECT_EQ(session.epoch(), std::string(16, 'n'));
}

TEST_F(VcpSession, SessionInfoNamingAnotherCarKeyIsRefused) {
  startPublished();
  SentRequest request = honk();
  HandCar other;
  other.key = PrivateKey::generate().value();
  auto answer = session.read(other.withInfo(request, other.info(1, std::string(16, 'x'), 1)),
                             request, kStart, kStart);
  EXPECT_FALSE(answer);
  EXPECT_EQ(hex(session.epoch()), vcptest::kEpoch);
}

TEST_F(VcpSession, KeyNotOnWhitelist) {
  auto hello = session.handshakeRequest().value();
  SessionInfo info = car.info(0, std::string(16, 'e'), 1);
  info.status = SessionInfoStatus::keyNotOnWhitelist;
  auto answer = session.read(car.withInfo(hello, info), hello, kStart, kStart);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->keyNotOnWhitelist);
  EXPECT_FALSE(session.ready());
}

TEST_F(VcpSession, EncryptedAnswersAreReadOnceAndOnlyForTheirRequest) {
  startPublished();
  SentRequest request = honk();
  const std::string plaintext = encode(CarServerResponse{true, false, "not_charging"});
  const std::string sealed = car.encrypted(request, plaintext, 7);
  auto answer = session.read(sealed, request, kStart, kStart);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_TRUE(answer->encrypted);
  EXPECT_TRUE(answer->hasPayload);
  EXPECT_EQ(answer->payload, plaintext);
  // The same answer again: its counter was seen for this request.
  auto replayed = session.read(sealed, request, kStart, kStart);
  ASSERT_FALSE(replayed);
  EXPECT_NE(replayed.error().message.find("repeats a counter"), std::string::npos);

  SentRequest other = honk();
  other.routingAddress = request.routingAddress;
  other.uuid = request.uuid;
  EXPECT_FALSE(session.read(sealed, other, kStart, kStart)) << "bound to its request's hash";

  std::string tampered = car.encrypted(request, plaintext, 8);
  auto m = decodeRoutableMessage(tampered).value();
  m.payload[0] ^= 1;
  EXPECT_FALSE(session.read(encode(m), request, kStart, kStart));
  // The fault the answer states is authenticated too.
  EXPECT_FALSE(
      session.read(car.encrypted(request, plaintext, 9, MessageFault::none, MessageFault::busy),
                   request, kStart, kStart));
  auto faulted =
      session.read(car.encrypted(request, plaintext, 10, MessageFault::busy, MessageFault::busy),
                   request, kStart, kStart);
  ASSERT_TRUE(faulted);
  EXPECT_EQ(faulted->fault, MessageFault::busy);
}

TEST_F(VcpSession, SigningNeedsASessionAndACounterLeft) {
  EXPECT_FALSE(session.sign("p", kStart, 10s, 0));
  auto hello = session.handshakeRequest().value();
  ASSERT_TRUE(session.read(car.withInfo(hello, car.info(0xFFFFFFFE, std::string(16, 'e'), 1)),
                           hello, kStart, kStart));
  EXPECT_TRUE(session.sign("p", kStart, 10s, 0));
  auto spent = session.sign("p", kStart, 10s, 0);
  ASSERT_FALSE(spent);
  EXPECT_NE(spent.error().message.find("used up"), std::string::npos);
}

}  // namespace
