// The command protocol's hand-written protobuf codec and JSON framing: round trips of
// every message the bot or the simulated car writes, and hostile bytes.
#include <vector>

#include <gtest/gtest.h>

#include "tesla/vcp/car_server.h"
#include "tesla/vcp/counter_window.h"
#include "tesla/vcp/fleet_body.h"
#include "tesla/vcp/messages.h"
#include "tesla/vcp/metadata.h"
#include "tesla/vcp/vcsec.h"
#include "tests/tesla/vcp_test_keys.h"

namespace {

using namespace tesla::vcp;
using vcptest::hex;
using vcptest::unhex;

// A signed command with every field this code writes.
RoutableMessage fullCommand() {
  RoutableMessage m;
  m.toDestination = Destination{.domain = Domain::infotainment};
  m.fromDestination = Destination{.routingAddress = std::string(16, '\x11')};
  m.payloadKind = PayloadKind::protobufMessage;
  m.payload = unhex("120452020801");
  m.signatureData =
      SignatureData{.signerIdentity = KeyIdentity{.publicKey = unhex(vcptest::kClientPoint)},
                    .kind = SignatureKind::hmacPersonalized,
                    .personalized = {.epoch = unhex(vcptest::kEpoch),
                                     .counter = 7,
                                     .expiresAt = 0xFFFFFFFF,
                                     .tag = std::string(32, '\x22')}};
  m.status = MessageStatus{.operationStatus = OperationStatus::error,
                           .fault = MessageFault::requiresResponseEncryption};
  m.requestUuid = std::string(16, '\x33');
  m.uuid = std::string(16, '\x44');
  m.flags = kFlagEncryptResponse;
  return m;
}

void expectSame(const RoutableMessage& a, const RoutableMessage& b) {
  // Equal encodings of equal-shaped messages: the encoding is a function of the fields.
  EXPECT_EQ(hex(encode(a)), hex(encode(b)));
  EXPECT_EQ(a.payloadKind, b.payloadKind);
  EXPECT_EQ(a.payload, b.payload);
  EXPECT_EQ(a.flags, b.flags);
  EXPECT_EQ(a.uuid, b.uuid);
  EXPECT_EQ(a.requestUuid, b.requestUuid);
}

TEST(VcpCodec, RoutableMessagesRoundTrip) {
  std::vector<RoutableMessage> messages;
  messages.push_back(fullCommand());

  RoutableMessage handshake;
  handshake.toDestination = Destination{.domain = Domain::vehicleSecurity};
  handshake.payloadKind = PayloadKind::sessionInfoRequest;
  handshake.sessionInfoRequest = {.publicKey = unhex(vcptest::kClientPoint), .challenge = "c"};
  messages.push_back(handshake);

  RoutableMessage answer;
  answer.toDestination = Destination{.routingAddress = std::string(16, '\x01')};
  answer.fromDestination = Destination{.domain = Domain::broadcast};  // a oneof's zero is kept
  answer.payloadKind = PayloadKind::sessionInfo;
  answer.payload = unhex(vcptest::kSessionInfo);
  answer.signatureData = SignatureData{.kind = SignatureKind::sessionInfoTag,
                                       .sessionInfoTag = unhex(vcptest::kSessionInfoTag)};
  messages.push_back(answer);

  RoutableMessage encrypted;
  encrypted.fromDestination = Destination{.domain = Domain::infotainment};
  encrypted.payloadKind = PayloadKind::protobufMessage;  // empty, but present
  encrypted.signatureData = SignatureData{
      .signerIdentity = KeyIdentity{.handle = 0},
      .kind = SignatureKind::aesGcmResponse,
      .response = {.nonce = std::string(12, 'n'), .counter = 9, .tag = std::string(16, 't')}};
  messages.push_back(encrypted);

  RoutableMessage gcm = fullCommand();
  gcm.signatureData->kind = SignatureKind::aesGcmPersonalized;
  gcm.signatureData->personalized.nonce = std::string(12, 'n');
  messages.push_back(gcm);

  for (const auto& m : messages) {
    auto back = decodeRoutableMessage(encode(m));
    ASSERT_TRUE(back) << hex(encode(m));
    expectSame(m, *back);
  }
  auto back = decodeRoutableMessage(encode(encrypted));
  ASSERT_TRUE(back && back->fromDestination && back->fromDestination->domain);
  EXPECT_EQ(back->signatureData->response.counter, 9u);
  ASSERT_TRUE(back->signatureData->signerIdentity->handle);
  EXPECT_EQ(*back->signatureData->signerIdentity->handle, 0u);
  back = decodeRoutableMessage(encode(fullCommand()));
  ASSERT_TRUE(back && back->status);
  EXPECT_EQ(back->status->fault, MessageFault::requiresResponseEncryption);
  EXPECT_EQ(back->signatureData->personalized.expiresAt, 0xFFFFFFFFu);
  EXPECT_EQ(back->signatureData->personalized.counter, 7u);
}

// Each message comes back from its own encoding whole.
template <class Message, class Decode>
void expectRoundTrips(const std::vector<Message>& messages, Decode decode) {
  for (const auto& m : messages) {
    auto back = decode(encode(m));
    ASSERT_TRUE(back) << hex(encode(m));
    EXPECT_EQ(*back, m) << hex(encode(m));
  }
}

TEST(VcpCodec, ApplicationMessagesRoundTrip) {
  std::vector<UnsignedMessage> commands(2);
  commands[0].kind = UnsignedMessage::Kind::rkeAction;
  commands[0].rkeAction = RkeAction::remoteDrive;
  commands[1].kind = UnsignedMessage::Kind::closureMoveRequest;
  commands[1].closures[static_cast<std::size_t>(Closure::tonneau)] = ClosureMove::close;
  expectRoundTrips(commands, decodeUnsignedMessage);

  std::vector<FromVcsecMessage> statuses(4);
  statuses[1].kind = FromVcsecMessage::Kind::nominalError;
  statuses[1].nominalError = GenericError::closuresOpen;
  statuses[2].kind = FromVcsecMessage::Kind::commandStatus;
  statuses[2].operationStatus = VcsecOperationStatus::wait;
  statuses[3].kind = FromVcsecMessage::Kind::commandStatus;
  statuses[3].operationStatus = VcsecOperationStatus::error;
  statuses[3].whitelistOperationInformation = 12;
  expectRoundTrips(statuses, decodeFromVcsecMessage);

  std::vector<CarServerAction> actions;
  for (int k = 0; k <= static_cast<int>(CarServerAction::Kind::setTemperatures); ++k) {
    CarServerAction a;
    a.kind = static_cast<CarServerAction::Kind>(k);
    a.hvacPowerOn = a.kind == CarServerAction::Kind::hvacAuto;
    if (a.kind == CarServerAction::Kind::setTemperatures) {
      a.driverCelsius = 17.25F;
      a.passengerCelsius = -3.5F;
    }
    actions.push_back(a);
  }
  expectRoundTrips(actions, decodeCarServerAction);

  expectRoundTrips(
      std::vector<CarServerResponse>{CarServerResponse{}, CarServerResponse{true, true, ""},
                                     CarServerResponse{true, false, "not_charging"}},
      decodeCarServerResponse);
}

TEST(VcpCodec, UnknownFieldsArePassedOver) {
  // Before the known fields: a fixed64 (field 3), a varint (field 1000) and a length-delimited
  // field (20), none of them in RoutableMessage.
  const std::string extra = unhex(
      "190102030405060708"
      "c03e05"
      "a2010161");
  auto m = decodeRoutableMessage(extra + encode(fullCommand()));
  ASSERT_TRUE(m);
  expectSame(*m, fullCommand());
  // A oneof member seen twice: the last one counts.
  auto twice =
      decodeRoutableMessage(unhex("5201aa"
                                  "7a01bb"));
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->payloadKind, PayloadKind::sessionInfo);
  EXPECT_EQ(hex(twice->payload), "bb");
}

TEST(VcpCodec, HostileBytesAreRefused) {
  const struct {
    const char* name;
    const char* hex;
  } cases[] = {
      {"a key that stops mid-varint", "d2"},
      {"a length past the end", "5205aabb"},
      {"a length that is a huge varint", "52ffffffffffffffff7f"},
      {"an eleven-byte varint",
       "a003"
       "ffffffffffffffffffff"
       "01"},
      {"a tenth varint byte past 64 bits",
       "a003"
       "ffffffffffffffffff"
       "02"},
      {"field number 0", "0001"},
      {"a group", "5b"},
      {"an end of group", "5c"},
      {"wire type 6", "56"},
      {"a fixed32 cut short", "2d0102"},
      {"a known bytes field sent as a varint", "5001"},
      {"flags sent as bytes", "a20300"},
      {"a nested destination that is malformed", "3202ff01"},
      {"signature data with a bad tag message",
       "6a03"
       "3201ff"},
      {"a field number past 2^29", "f8ffffff7f00"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(decodeRoutableMessage(unhex(c.hex))) << c.name;
  }
  EXPECT_FALSE(decodeSessionInfo(unhex("2201ff")));        // clock_time as bytes
  EXPECT_FALSE(decodeUnsignedMessage(unhex("2202ff01")));  // a malformed closure request
  EXPECT_FALSE(decodeFromVcsecMessage(unhex("f202")));     // nominalError cut short
  EXPECT_FALSE(decodeCarServerAction(unhex("1202d201")));  // a vehicle action cut short
  EXPECT_FALSE(decodeCarServerResponse(unhex("0a021201")));

  // Every prefix of a real message decodes or fails cleanly; none reads past its end (the
  // sanitizer builds would say).
  const std::string full = encode(fullCommand());
  for (std::size_t n = 0; n < full.size(); ++n) {
    const std::string prefix = full.substr(0, n);
    (void)decodeRoutableMessage(prefix);
  }
  // The empty message is the default one.
  auto empty = decodeRoutableMessage("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->payloadKind, PayloadKind::none);
  EXPECT_FALSE(empty->signatureData);
}

TEST(VcpCodec, NamesAreTeslasAndAnUnknownCodeSaysItsNumber) {
  EXPECT_EQ(domainName(Domain::broadcast), "BROADCAST");
  EXPECT_EQ(domainName(Domain::infotainment), "INFOTAINMENT");
  EXPECT_EQ(domainName(static_cast<Domain>(1)), "domain 1");  // a gap in Tesla's numbering
  EXPECT_EQ(domainName(static_cast<Domain>(4)), "domain 4");
  EXPECT_EQ(genericErrorName(GenericError::none), "NONE");
  EXPECT_EQ(genericErrorName(GenericError::notAllowedOverTransport), "NOT_ALLOWED_OVER_TRANSPORT");
  EXPECT_EQ(genericErrorName(static_cast<GenericError>(8)), "error 8");
  EXPECT_EQ(faultName(MessageFault::unknownKeyId), "UNKNOWN_KEY_ID");
  EXPECT_EQ(faultName(MessageFault::requiresResponseEncryption), "REQUIRES_RESPONSE_ENCRYPTION");
  EXPECT_EQ(faultName(static_cast<MessageFault>(29)), "fault 29");
}

TEST(VcpCodec, FleetBodies) {
  EXPECT_EQ(signedCommandBody("\x01\x02"), R"({"routable_message":"AQI="})");
  EXPECT_EQ(signedCommandAnswer(R"({"response":"AQI="})"), "\x01\x02");
  for (const char* bad : {"", "null", "[]", R"({"response":null})", R"({"response":"%%"})",
                          R"({"error":"vehicle unavailable"})", "{\"response\":\"AQI="}) {
    auto r = signedCommandAnswer(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message.find("AQI"), std::string::npos);
  }
  EXPECT_FALSE(signedCommandAnswer(std::string(kMaxAnswerBody + 1, ' ')));
  // Nesting far beyond any answer's is refused before the parser builds it level by level.
  const std::string deep =
      R"({"response":"AQI=","x":)" + std::string(1000, '[') + std::string(1000, ']') + "}";
  EXPECT_FALSE(signedCommandAnswer(deep));
}

TEST(VcpCodec, MetadataRefusesDisorderAndLongValues) {
  EXPECT_FALSE(Metadata().add(Tag::domain, "a").add(Tag::signatureType, "b").finish());
  EXPECT_FALSE(Metadata().add(Tag::domain, "a").add(Tag::domain, "b").finish());
  EXPECT_FALSE(Metadata().add(Tag::epoch, std::string(256, 'e')).finish());
  EXPECT_EQ(hex(Metadata().add(Tag::epoch, std::string(255, 'e')).finish().value()).size(),
            2u * (2 + 255 + 1));
  // protocol.md's own example: SERIALIZE({COUNTER: 100, VIN: "abc"}).
  EXPECT_EQ(hex(Metadata()
                    .add(Tag::personalization, "abc")
                    .addUint32(Tag::counter, 100)
                    .finish()
                    .value()),
            "0203616263050400000064ff");
}

TEST(VcpCodec, CounterWindow) {
  CounterWindow fresh;  // a client's window over one request's answers
  EXPECT_TRUE(fresh.accept(7));
  EXPECT_FALSE(fresh.accept(7));
  EXPECT_TRUE(fresh.accept(5));
  EXPECT_FALSE(fresh.accept(5));
  EXPECT_TRUE(fresh.accept(40));
  EXPECT_TRUE(fresh.accept(8));   // 32 below 40
  EXPECT_FALSE(fresh.accept(7));  // 33 below: too old to tell
  EXPECT_TRUE(fresh.accept(4000000000u));
  EXPECT_FALSE(fresh.accept(40));

  CounterWindow car(0);  // a car's, which has taken counter 0 as used
  EXPECT_FALSE(car.accept(0));
  EXPECT_TRUE(car.accept(3));
  EXPECT_TRUE(car.accept(1));
  EXPECT_TRUE(car.accept(2));
  EXPECT_FALSE(car.accept(2));
  EXPECT_EQ(car.highest(), 3u);
}

}  // namespace
