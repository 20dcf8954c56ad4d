#pragma once
// The metadata the protocol authenticates next to each message: entries of a tag byte, a length
// byte and the value, in increasing tag order, integers as 4 bytes big-endian, and 0xFF at the
// end. The same sets are built by the client and by the (simulated) car.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "tesla/vcp/faults.h"
#include "tesla/vcp/messages.h"

namespace tesla::vcp {

enum class Tag : std::uint8_t {
  signatureType = 0,
  domain = 1,
  personalization = 2,  // the VIN
  epoch = 3,
  expiresAt = 4,
  counter = 5,
  challenge = 6,
  flags = 7,
  requestHash = 8,
  fault = 9,
  end = 255,
};

enum class SignatureType : std::uint8_t {
  aesGcm = 0,
  aesGcmPersonalized = 5,
  hmac = 6,
  hmacPersonalized = 8,
  aesGcmResponse = 9,
};

class Metadata {
 public:
  Metadata& add(Tag tag, std::string_view value);
  Metadata& addByte(Tag tag, std::uint8_t value);
  Metadata& addUint32(Tag tag, std::uint32_t value);
  // The entries and the end marker; fails when an entry came out of tag order or was longer
  // than 255 bytes.
  base::Result<std::string> finish() const;

 private:
  std::string bytes_;
  int last_ = -1;
  bool broken_ = false;
};

// What the car's session info tag covers before the session info itself.
base::Result<std::string> sessionInfoMetadata(std::string_view vin, std::string_view challenge);

// A command's metadata, for HMAC (hmacPersonalized) or AES-GCM (aesGcmPersonalized). Flags are
// an entry only when non-zero.
struct CommandFields {
  SignatureType type = SignatureType::hmacPersonalized;
  Domain domain = Domain::infotainment;
  std::string_view vin;
  std::string_view epoch;
  std::uint32_t expiresAt = 0;
  std::uint32_t counter = 0;
  std::uint32_t flags = 0;
};
base::Result<std::string> commandMetadata(const CommandFields& fields);

// An encrypted answer's metadata; its SHA-256 is the AES-GCM associated data. Flags are always
// an entry here, and they are the answer's own.
struct ResponseFields {
  Domain domain = Domain::infotainment;
  std::string_view vin;
  std::uint32_t counter = 0;
  std::uint32_t flags = 0;
  std::string_view requestHash;
  MessageFault fault = MessageFault::none;
};
base::Result<std::string> responseMetadata(const ResponseFields& fields);

// The request hash an encrypted answer is bound to: the signature type's byte and the request's
// tag, cut to 17 bytes for the vehicle security domain.
std::string requestHash(SignatureType type, Domain domain, std::string_view tag);

}  // namespace tesla::vcp
