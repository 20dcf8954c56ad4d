/*
 * Converts routable messages and session info to and from protobuf bytes. One field description
 * per message type drives both directions through the wire helpers, so a number changed there
 * changes reading and writing together. The payload and signature oneofs are handled by hand
 * instead: a kind value records which member is present, encoding selects by it and decoding sets
 * it. A nested part that cannot be read fails the whole message.
 */
#include "tesla/vcp/messages.h"

#include "tesla/vcp/internal/names.h"
#include "tesla/vcp/internal/wire.h"

namespace tesla::vcp {

namespace {

// RoutableMessage's oneofs; its other fields are numbered where they are described.
constexpr std::uint32_t kProtobufMessage = 10;
constexpr std::uint32_t kSignatureData = 13;
constexpr std::uint32_t kSessionInfoRequest = 14;
constexpr std::uint32_t kSessionInfo = 15;

constexpr std::uint32_t kSignerIdentity = 1;  // in SignatureData

// With both members set, only the first listed is written, so domain wins over routingAddress;
// when reading, the last one seen wins.
constexpr wire::Oneof kDestinationFields{
    [](auto& v, auto& d) { v.varint(1, d.domain).bytes(2, d.routingAddress); }};

constexpr wire::Oneof kKeyIdentityFields{
    [](auto& v, auto& k) { v.bytes(1, k.publicKey).varint(3, k.handle); }};

constexpr auto kHmacPersonalizedFields = [](auto& v, auto& s) {
  v.bytes(1, s.epoch).varint(2, s.counter).fixed32(3, s.expiresAt).bytes(4, s.tag);
};

constexpr auto kAesGcmPersonalizedFields = [](auto& v, auto& s) {
  v.bytes(1, s.epoch).bytes(2, s.nonce).varint(3, s.counter);
  v.fixed32(4, s.expiresAt).bytes(5, s.tag);
};

constexpr auto kResponseSignatureFields = [](auto& v, auto& s) {
  v.bytes(1, s.nonce).varint(2, s.counter).bytes(3, s.tag);
};

// The session info tag is a message of one field.
constexpr auto kSessionInfoTagFields = [](auto& v, auto& tag) { v.bytes(1, tag); };

constexpr auto kStatusFields = [](auto& v, auto& s) {
  v.varint(1, s.operationStatus).varint(2, s.fault);
};

constexpr auto kSessionInfoRequestFields = [](auto& v, auto& r) {
  v.bytes(1, r.publicKey).bytes(2, r.challenge);
};

constexpr auto kSessionInfoFields = [](auto& v, auto& info) {
  v.varint(1, info.counter).bytes(2, info.publicKey).bytes(3, info.epoch);
  v.fixed32(4, info.clockTime).varint(5, info.status).varint(6, info.handle);
};

// RoutableMessage's fields but its two oneofs (the payload, the signature data), which Go's
// client writes after them.
constexpr auto kEnvelopeFields = [](auto& v, auto& m) {
  v.message(6, m.toDestination, kDestinationFields)
      .message(7, m.fromDestination, kDestinationFields)
      .message(12, m.status, kStatusFields);
  v.bytes(50, m.requestUuid).bytes(51, m.uuid).varint(52, m.flags);
};

// SignatureData's oneof: `each(kind, field number, description, value)` for every member.
template <class Signature, class Each>
void forEachSignatureMember(Signature& s, Each&& each) {
  // Fields 5 and 8 both use s.personalized, so only the kind tells them apart; a callback must
  // match on kind or field number, not on the value.
  each(SignatureKind::aesGcmPersonalized, 5, kAesGcmPersonalizedFields, s.personalized);
  each(SignatureKind::sessionInfoTag, 6, kSessionInfoTagFields, s.sessionInfoTag);
  each(SignatureKind::hmacPersonalized, 8, kHmacPersonalizedFields, s.personalized);
  each(SignatureKind::aesGcmResponse, 9, kResponseSignatureFields, s.response);
}

std::string encodeSignatureData(const SignatureData& s) {
  wire::Writer w;
  if (s.signerIdentity) {
    w.bytes(kSignerIdentity, wire::encodeFields(kKeyIdentityFields, *s.signerIdentity));
  }
  forEachSignatureMember(
      s, [&](SignatureKind kind, std::uint32_t field, const auto& fields, const auto& value) {
        // The four kinds differ, so at most one member is written. It goes out even when its
        // encoding is empty, because bytes() does not skip empty values.
        if (kind == s.kind) w.bytes(field, wire::encodeFields(fields, value));
      });
  return w.take();
}

bool decodeSignatureData(std::string_view bytes, SignatureData& s) {
  return wire::forEachField(bytes, [&](const wire::Field& f) {
    if (f.number == kSignerIdentity) {
      s.signerIdentity.emplace();
      return wire::isBytes(f) && wire::decodeFields(f.bytes, kKeyIdentityFields, *s.signerIdentity);
    }
    // Stays true when no member has this number, so an unknown field is passed over.
    bool ok = true;
    forEachSignatureMember(
        s, [&](SignatureKind kind, std::uint32_t field, const auto& fields, auto& value) {
          if (field != f.number) return;
          // A oneof member seen again replaces the one before, whichever it was.
          s.kind = kind;
          // Cleared before decoding because a field absent from the input, such as a counter left
          // out at zero, leaves its member untouched and would keep the previous value.
          s.personalized = {};
          s.sessionInfoTag.clear();
          s.response = {};
          ok = wire::isBytes(f) && wire::decodeFields(f.bytes, fields, value);
        });
    return ok;
  });
}

}  // namespace

std::string domainName(Domain domain) {
  // Indexed by the domain's number; Tesla numbers no domain 1.
  static constexpr std::array<std::string_view, 4> kNames = {"BROADCAST", "", "VEHICLE_SECURITY",
                                                             "INFOTAINMENT"};
  // Domain 1 meets the empty entry and reads "domain 1"; 4 is past the table and reads "domain 4".
  return nameOf(domain, kNames, "domain");
}

std::string encode(const RoutableMessage& m) {
  wire::Writer oneofs;
  switch (m.payloadKind) {
    case PayloadKind::none:
      break;
    case PayloadKind::protobufMessage:
      oneofs.bytes(kProtobufMessage, m.payload);
      break;
    case PayloadKind::sessionInfoRequest:
      oneofs.bytes(kSessionInfoRequest,
                   wire::encodeFields(kSessionInfoRequestFields, m.sessionInfoRequest));
      break;
    case PayloadKind::sessionInfo:
      oneofs.bytes(kSessionInfo, m.payload);
      break;
  }
  if (m.signatureData) oneofs.bytes(kSignatureData, encodeSignatureData(*m.signatureData));
  // Joining the two buffers is valid because protobuf fields may come in any order. A signed
  // protobufMessage with nonzero flags thus ends with fields 52, 10, 13.
  return wire::encodeFields(kEnvelopeFields, m) + oneofs.take();
}

base::Result<RoutableMessage> decodeRoutableMessage(std::string_view bytes) {
  RoutableMessage m;
  // Runs before each payload member is read, so the last one wins: field 14 followed by field 10
  // leaves sessionInfoRequest reset and only payload filled.
  auto payload = [&](PayloadKind kind) {
    m.payloadKind = kind;
    m.payload.clear();
    m.sessionInfoRequest = {};
  };
  const bool ok = wire::forEachField(bytes, [&](const wire::Field& f) {
    switch (f.number) {
      case kProtobufMessage:
        payload(PayloadKind::protobufMessage);
        return wire::read(f, m.payload);
      case kSessionInfoRequest:
        payload(PayloadKind::sessionInfoRequest);
        return wire::isBytes(f) &&
               wire::decodeFields(f.bytes, kSessionInfoRequestFields, m.sessionInfoRequest);
      case kSessionInfo:
        // The nested bytes stay encoded in payload; decodeSessionInfo reads that format.
        payload(PayloadKind::sessionInfo);
        return wire::read(f, m.payload);
      case kSignatureData:
        // Starts from a fresh value, so a repeated field 13 replaces the earlier one instead of
        // merging with it.
        m.signatureData.emplace();
        return wire::isBytes(f) && decodeSignatureData(f.bytes, *m.signatureData);
      default:
        return wire::readField(f, kEnvelopeFields, m);
    }
  });
  if (!ok) return base::fail("the car's message is not a readable RoutableMessage");
  return m;
}

std::string encode(const SessionInfo& info) {
  return wire::encodeFields(kSessionInfoFields, info);
}

base::Result<SessionInfo> decodeSessionInfo(std::string_view bytes) {
  SessionInfo info;
  // Empty input is accepted and leaves the defaults, since there is no field to fail on.
  if (!wire::decodeFields(bytes, kSessionInfoFields, info)) {
    return base::fail("the car's session info is not readable");
  }
  return info;
}

}  // namespace tesla::vcp
