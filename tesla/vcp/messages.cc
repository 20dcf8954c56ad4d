#include "tesla/vcp/messages.h"

#include "tesla/vcp/internal/wire.h"

namespace tesla::vcp {

namespace {

using wire::Field;
using wire::forEachField;
using wire::read;
using wire::readFixed32;

// RoutableMessage
constexpr std::uint32_t kToDestination = 6;
constexpr std::uint32_t kFromDestination = 7;
constexpr std::uint32_t kProtobufMessage = 10;
constexpr std::uint32_t kStatus = 12;
constexpr std::uint32_t kSignatureData = 13;
constexpr std::uint32_t kSessionInfoRequest = 14;
constexpr std::uint32_t kSessionInfo = 15;
constexpr std::uint32_t kRequestUuid = 50;
constexpr std::uint32_t kUuid = 51;
constexpr std::uint32_t kFlags = 52;

// SignatureData
constexpr std::uint32_t kSignerIdentity = 1;
constexpr std::uint32_t kAesGcmPersonalized = 5;
constexpr std::uint32_t kSessionInfoTag = 6;
constexpr std::uint32_t kHmacPersonalized = 8;
constexpr std::uint32_t kAesGcmResponse = 9;

std::string encodeDestination(const Destination& d) {
  wire::Writer w;
  if (d.domain) {
    w.varint(1, static_cast<std::uint32_t>(*d.domain));
  } else if (d.routingAddress) {
    w.bytes(2, *d.routingAddress);
  }
  return w.take();
}

bool decodeDestination(std::string_view bytes, Destination& d) {
  return forEachField(bytes, [&](const Field& f) {
    switch (f.number) {
      case 1:
        d.routingAddress.reset();
        d.domain.emplace();
        return read(f, *d.domain);
      case 2:
        d.domain.reset();
        d.routingAddress.emplace();
        return read(f, *d.routingAddress);
      default:
        return true;
    }
  });
}

std::string encodeKeyIdentity(const KeyIdentity& k) {
  wire::Writer w;
  if (k.publicKey) {
    w.bytes(1, *k.publicKey);
  } else if (k.handle) {
    w.varint(3, *k.handle);
  }
  return w.take();
}

bool decodeKeyIdentity(std::string_view bytes, KeyIdentity& k) {
  return forEachField(bytes, [&](const Field& f) {
    switch (f.number) {
      case 1:
        k.handle.reset();
        k.publicKey.emplace();
        return read(f, *k.publicKey);
      case 3:
        k.publicKey.reset();
        k.handle.emplace();
        return read(f, *k.handle);
      default:
        return true;
    }
  });
}

std::string encodeHmacPersonalized(const PersonalizedSignature& s) {
  wire::Writer w;
  w.bytesIfSet(1, s.epoch);
  w.varintIfSet(2, s.counter);
  w.fixed32IfSet(3, s.expiresAt);
  w.bytesIfSet(4, s.tag);
  return w.take();
}

bool decodeHmacPersonalized(std::string_view bytes, PersonalizedSignature& s) {
  return forEachField(bytes, [&](const Field& f) {
    switch (f.number) {
      case 1:
        return read(f, s.epoch);
      case 2:
        return read(f, s.counter);
      case 3:
        return readFixed32(f, s.expiresAt);
      case 4:
        return read(f, s.tag);
      default:
        return true;
    }
  });
}

std::string encodeAesGcmPersonalized(const PersonalizedSignature& s) {
  wire::Writer w;
  w.bytesIfSet(1, s.epoch);
  w.bytesIfSet(2, s.nonce);
  w.varintIfSet(3, s.counter);
  w.fixed32IfSet(4, s.expiresAt);
  w.bytesIfSet(5, s.tag);
  return w.take();
}

bool decodeAesGcmPersonalized(std::string_view bytes, PersonalizedSignature& s) {
  return forEachField(bytes, [&](const Field& f) {
    switch (f.number) {
      case 1:
        return read(f, s.epoch);
      case 2:
        return read(f, s.nonce);
      case 3:
        return read(f, s.counter);
      case 4:
        return readFixed32(f, s.expiresAt);
      case 5:
        return read(f, s.tag);
      default:
        return true;
    }
  });
}

std::string encodeResponseSignature(const ResponseSignature& s) {
  wire::Writer w;
  w.bytesIfSet(1, s.nonce);
  w.varintIfSet(2, s.counter);
  w.bytesIfSet(3, s.tag);
  return w.take();
}

bool decodeResponseSignature(std::string_view bytes, ResponseSignature& s) {
  return forEachField(bytes, [&](const Field& f) {
    switch (f.number) {
      case 1:
        return read(f, s.nonce);
      case 2:
        return read(f, s.counter);
      case 3:
        return read(f, s.tag);
      default:
        return true;
    }
  });
}

std::string encodeSignatureData(const SignatureData& s) {
  wire::Writer w;
  if (s.signerIdentity) w.bytes(kSignerIdentity, encodeKeyIdentity(*s.signerIdentity));
  switch (s.kind) {
    case SignatureKind::none:
      break;
    case SignatureKind::aesGcmPersonalized:
      w.bytes(kAesGcmPersonalized, encodeAesGcmPersonalized(s.personalized));
      break;
    case SignatureKind::sessionInfoTag: {
      wire::Writer tag;
      tag.bytesIfSet(1, s.sessionInfoTag);
      w.bytes(kSessionInfoTag, tag.data());
      break;
    }
    case SignatureKind::hmacPersonalized:
      w.bytes(kHmacPersonalized, encodeHmacPersonalized(s.personalized));
      break;
    case SignatureKind::aesGcmResponse:
      w.bytes(kAesGcmResponse, encodeResponseSignature(s.response));
      break;
  }
  return w.take();
}

bool decodeSignatureData(std::string_view bytes, SignatureData& s) {
  // A oneof member seen again replaces the one before, whichever it was.
  auto member = [&](SignatureKind kind) {
    s.kind = kind;
    s.personalized = {};
    s.sessionInfoTag.clear();
    s.response = {};
  };
  return forEachField(bytes, [&](const Field& f) {
    if (f.number != kSignerIdentity && f.number != kAesGcmPersonalized &&
        f.number != kSessionInfoTag && f.number != kHmacPersonalized &&
        f.number != kAesGcmResponse) {
      return true;
    }
    if (!wire::isBytes(f)) return false;
    switch (f.number) {
      case kSignerIdentity:
        s.signerIdentity.emplace();
        return decodeKeyIdentity(f.bytes, *s.signerIdentity);
      case kAesGcmPersonalized:
        member(SignatureKind::aesGcmPersonalized);
        return decodeAesGcmPersonalized(f.bytes, s.personalized);
      case kSessionInfoTag:
        member(SignatureKind::sessionInfoTag);
        return forEachField(
            f.bytes, [&](const Field& t) { return t.number != 1 || read(t, s.sessionInfoTag); });
      case kHmacPersonalized:
        member(SignatureKind::hmacPersonalized);
        return decodeHmacPersonalized(f.bytes, s.personalized);
      default:
        member(SignatureKind::aesGcmResponse);
        return decodeResponseSignature(f.bytes, s.response);
    }
  });
}

std::string encodeStatus(const MessageStatus& s) {
  wire::Writer w;
  w.varintIfSet(1, static_cast<std::uint32_t>(s.operationStatus));
  w.varintIfSet(2, static_cast<std::uint32_t>(s.fault));
  return w.take();
}

bool decodeStatus(std::string_view bytes, MessageStatus& s) {
  return forEachField(bytes, [&](const Field& f) {
    switch (f.number) {
      case 1:
        return read(f, s.operationStatus);
      case 2:
        return read(f, s.fault);
      default:
        return true;
    }
  });
}

std::string encodeSessionInfoRequest(const SessionInfoRequest& r) {
  wire::Writer w;
  w.bytesIfSet(1, r.publicKey);
  w.bytesIfSet(2, r.challenge);
  return w.take();
}

bool decodeSessionInfoRequest(std::string_view bytes, SessionInfoRequest& r) {
  return forEachField(bytes, [&](const Field& f) {
    switch (f.number) {
      case 1:
        return read(f, r.publicKey);
      case 2:
        return read(f, r.challenge);
      default:
        return true;
    }
  });
}

}  // namespace

std::string domainName(Domain domain) {
  switch (domain) {
    case Domain::broadcast:
      return "BROADCAST";
    case Domain::vehicleSecurity:
      return "VEHICLE_SECURITY";
    case Domain::infotainment:
      return "INFOTAINMENT";
  }
  return "domain " + std::to_string(static_cast<std::uint32_t>(domain));
}

std::string encode(const RoutableMessage& m) {
  wire::Writer w;
  if (m.toDestination) w.bytes(kToDestination, encodeDestination(*m.toDestination));
  if (m.fromDestination) w.bytes(kFromDestination, encodeDestination(*m.fromDestination));
  if (m.status) w.bytes(kStatus, encodeStatus(*m.status));
  w.bytesIfSet(kRequestUuid, m.requestUuid);
  w.bytesIfSet(kUuid, m.uuid);
  w.varintIfSet(kFlags, m.flags);
  switch (m.payloadKind) {
    case PayloadKind::none:
      break;
    case PayloadKind::protobufMessage:
      w.bytes(kProtobufMessage, m.payload);
      break;
    case PayloadKind::sessionInfoRequest:
      w.bytes(kSessionInfoRequest, encodeSessionInfoRequest(m.sessionInfoRequest));
      break;
    case PayloadKind::sessionInfo:
      w.bytes(kSessionInfo, m.payload);
      break;
  }
  if (m.signatureData) w.bytes(kSignatureData, encodeSignatureData(*m.signatureData));
  return w.take();
}

base::Result<RoutableMessage> decodeRoutableMessage(std::string_view bytes) {
  RoutableMessage m;
  auto payload = [&](PayloadKind kind) {
    m.payloadKind = kind;
    m.payload.clear();
    m.sessionInfoRequest = {};
  };
  const bool ok = forEachField(bytes, [&](const Field& f) {
    switch (f.number) {
      case kToDestination:
        m.toDestination.emplace();
        return wire::isBytes(f) && decodeDestination(f.bytes, *m.toDestination);
      case kFromDestination:
        m.fromDestination.emplace();
        return wire::isBytes(f) && decodeDestination(f.bytes, *m.fromDestination);
      case kProtobufMessage:
        payload(PayloadKind::protobufMessage);
        return read(f, m.payload);
      case kSessionInfoRequest:
        payload(PayloadKind::sessionInfoRequest);
        return wire::isBytes(f) && decodeSessionInfoRequest(f.bytes, m.sessionInfoRequest);
      case kSessionInfo:
        payload(PayloadKind::sessionInfo);
        return read(f, m.payload);
      case kStatus:
        m.status.emplace();
        return wire::isBytes(f) && decodeStatus(f.bytes, *m.status);
      case kSignatureData:
        m.signatureData.emplace();
        return wire::isBytes(f) && decodeSignatureData(f.bytes, *m.signatureData);
      case kRequestUuid:
        return read(f, m.requestUuid);
      case kUuid:
        return read(f, m.uuid);
      case kFlags:
        return read(f, m.flags);
      default:
        return true;
    }
  });
  if (!ok) return base::fail("the car's message is not a readable RoutableMessage");
  return m;
}

std::string encode(const SessionInfo& info) {
  wire::Writer w;
  w.varintIfSet(1, info.counter);
  w.bytesIfSet(2, info.publicKey);
  w.bytesIfSet(3, info.epoch);
  w.fixed32IfSet(4, info.clockTime);
  w.varintIfSet(5, static_cast<std::uint32_t>(info.status));
  w.varintIfSet(6, info.handle);
  return w.take();
}

base::Result<SessionInfo> decodeSessionInfo(std::string_view bytes) {
  SessionInfo info;
  const bool ok = forEachField(bytes, [&](const Field& f) {
    switch (f.number) {
      case 1:
        return read(f, info.counter);
      case 2:
        return read(f, info.publicKey);
      case 3:
        return read(f, info.epoch);
      case 4:
        return readFixed32(f, info.clockTime);
      case 5:
        return read(f, info.status);
      case 6:
        return read(f, info.handle);
      default:
        return true;
    }
  });
  if (!ok) return base::fail("the car's session info is not readable");
  return info;
}

}  // namespace tesla::vcp
