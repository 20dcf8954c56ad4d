/*
 * Builds the byte strings that get hashed or authenticated beside a message. The byte and integer
 * forms funnel into one append step that enforces tag order and length; a bad entry only marks the
 * builder, so calls chain freely and the error surfaces at the end. The free functions each fix
 * the entry set for one use.
 */
#include "tesla/vcp/metadata.h"

namespace tesla::vcp {

// Equal tags fail as well as falling ones, so a duplicate breaks the builder for good. The 255
// limit keeps the size within its one byte: 256 would be written as 0. Adding domain 2 appends 01
// 01 02.
Metadata& Metadata::add(Tag tag, std::string_view value) {
  const int number = static_cast<int>(tag);
  if (number <= last_ || value.size() > 255 || tag == Tag::end) {
    broken_ = true;
    return *this;
  }
  last_ = number;
  bytes_ += static_cast<char>(number);
  bytes_ += static_cast<char>(value.size());
  bytes_ += value;
  return *this;
}

Metadata& Metadata::addByte(Tag tag, std::uint8_t value) {
  const char byte = static_cast<char>(value);
  return add(tag, std::string_view(&byte, 1));
}

Metadata& Metadata::addUint32(Tag tag, std::uint32_t value) {
  // Shifting fixes the byte order whatever the host's: 258 becomes 00 00 01 02.
  const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16 & 0xFF),
                         static_cast<char>(value >> 8 & 0xFF), static_cast<char>(value & 0xFF)};
  return add(tag, std::string_view(bytes, 4));
}

base::Result<std::string> Metadata::finish() const {
  if (broken_) return base::fail("the metadata has an entry out of order or too long");
  return bytes_ + '\xff';
}

base::Result<std::string> sessionInfoMetadata(std::string_view vin, std::string_view challenge) {
  return Metadata()
      .addByte(Tag::signatureType, static_cast<std::uint8_t>(SignatureType::hmac))
      .add(Tag::personalization, vin)
      .add(Tag::challenge, challenge)
      .finish();
}

base::Result<std::string> commandMetadata(const CommandFields& f) {
  Metadata m;
  m.addByte(Tag::signatureType, static_cast<std::uint8_t>(f.type))
      .addByte(Tag::domain, static_cast<std::uint8_t>(f.domain))
      .add(Tag::personalization, f.vin)
      .add(Tag::epoch, f.epoch)
      .addUint32(Tag::expiresAt, f.expiresAt)
      .addUint32(Tag::counter, f.counter);
  if (f.flags != 0) m.addUint32(Tag::flags, f.flags);
  // The cast above has already narrowed the domain, so 258 would pass for 2; returning here
  // discards those entries.
  if (static_cast<std::uint32_t>(f.domain) > 255) return base::fail("the domain is out of range");
  return m.finish();
}

base::Result<std::string> responseMetadata(const ResponseFields& f) {
  if (static_cast<std::uint32_t>(f.domain) > 255) return base::fail("the domain is out of range");
  return Metadata()
      .addByte(Tag::signatureType, static_cast<std::uint8_t>(SignatureType::aesGcmResponse))
      .addByte(Tag::domain, static_cast<std::uint8_t>(f.domain))
      .add(Tag::personalization, f.vin)
      .addUint32(Tag::counter, f.counter)
      .addUint32(Tag::flags, f.flags)
      .add(Tag::requestHash, f.requestHash)
      .addUint32(Tag::fault, static_cast<std::uint32_t>(f.fault))
      .finish();
}

std::string requestHash(SignatureType type, Domain domain, std::string_view tag) {
  std::string hash(1, static_cast<char>(type));
  // With a 32-byte HMAC tag the result is 17 bytes for vehicle security and 33 otherwise.
  hash += domain == Domain::vehicleSecurity ? tag.substr(0, 16) : tag;
  return hash;
}

}  // namespace tesla::vcp
