#pragma once
// The envelope of the command protocol: RoutableMessage and what it carries (destinations, the
// handshake's SessionInfoRequest and SessionInfo, signature data, the car's message status),
// with an encoder and a decoder for each. Field numbers are Tesla's (universal_message.proto,
// signatures.proto). Decoding takes hostile bytes and fails with a short text that quotes none
// of them; unknown fields are passed over, as protobuf does.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "tesla/vcp/faults.h"

namespace tesla::vcp {

enum class Domain : std::uint32_t { broadcast = 0, vehicleSecurity = 2, infotainment = 3 };

// "VEHICLE_SECURITY", "INFOTAINMENT", "BROADCAST", or "domain <number>".
std::string domainName(Domain domain);

// RoutableMessage.flags is a mask of bits numbered by Tesla's Flags enum.
inline constexpr std::uint32_t kFlagEncryptResponse = 1U << 1;

enum class OperationStatus : std::uint32_t { ok = 0, wait = 1, error = 2 };
enum class SessionInfoStatus : std::uint32_t { ok = 0, keyNotOnWhitelist = 1 };

// A oneof: exactly one of the two is set in a well-formed message.
struct Destination {
  std::optional<Domain> domain;
  std::optional<std::string> routingAddress;
};

struct SessionInfoRequest {
  std::string publicKey;  // the client's uncompressed P-256 point, 65 bytes
  std::string challenge;
};

// A oneof as well: a public key or a handle the car assigned.
struct KeyIdentity {
  std::optional<std::string> publicKey;
  std::optional<std::uint32_t> handle;
};

// HMAC_Personalized_Signature_Data, and AES_GCM_Personalized_Signature_Data with its nonce.
struct PersonalizedSignature {
  std::string epoch;
  std::string nonce;  // AES-GCM only
  std::uint32_t counter = 0;
  std::uint32_t expiresAt = 0;
  std::string tag;
};

struct ResponseSignature {  // AES_GCM_Response_Signature_Data
  std::string nonce;
  std::uint32_t counter = 0;
  std::string tag;
};

enum class SignatureKind : std::uint8_t {
  none,
  aesGcmPersonalized,
  sessionInfoTag,
  hmacPersonalized,
  aesGcmResponse,
};

struct SignatureData {
  std::optional<KeyIdentity> signerIdentity;
  SignatureKind kind = SignatureKind::none;
  PersonalizedSignature personalized;  // hmacPersonalized, aesGcmPersonalized
  std::string sessionInfoTag;          // sessionInfoTag
  ResponseSignature response;          // aesGcmResponse
};

struct MessageStatus {
  OperationStatus operationStatus = OperationStatus::ok;
  MessageFault fault = MessageFault::none;
};

enum class PayloadKind : std::uint8_t { none, protobufMessage, sessionInfoRequest, sessionInfo };

struct RoutableMessage {
  std::optional<Destination> toDestination;
  std::optional<Destination> fromDestination;
  PayloadKind payloadKind = PayloadKind::none;
  std::string payload;  // protobuf_message_as_bytes or session_info, after payloadKind
  SessionInfoRequest sessionInfoRequest;
  std::optional<SignatureData> signatureData;
  std::optional<MessageStatus> status;
  std::string requestUuid;
  std::string uuid;
  std::uint32_t flags = 0;
};

struct SessionInfo {
  std::uint32_t counter = 0;
  std::string publicKey;        // the domain's uncompressed P-256 point
  std::string epoch;            // 16 bytes, new at each boot of the domain
  std::uint32_t clockTime = 0;  // seconds since the epoch began, by the domain's clock
  SessionInfoStatus status = SessionInfoStatus::ok;
  std::uint32_t handle = 0;
};

// Fields in the order Tesla's Go client writes them (the oneofs last), so that its published
// messages come out byte for byte.
std::string encode(const RoutableMessage& message);
base::Result<RoutableMessage> decodeRoutableMessage(std::string_view bytes);

std::string encode(const SessionInfo& info);
base::Result<SessionInfo> decodeSessionInfo(std::string_view bytes);

}  // namespace tesla::vcp
