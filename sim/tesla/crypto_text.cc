/*
 * Turns OpenSSL random bytes into hex or alphanumeric text, and SHA-256 digests into unpadded
 * URL-form base64. Both random functions draw from one helper that throws on failure, so neither
 * returns weak or partial text.
 */
#include "sim/tesla/crypto_text.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>
#include <vector>

namespace sim {

namespace {

std::vector<unsigned char> randomBytes(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  if (n > 0 && RAND_bytes(bytes.data(), static_cast<int>(n)) != 1) {
    // Without randomness no token could be trusted; the request fails with 500.
    throw std::runtime_error("no random bytes");
  }
  return bytes;
}

}  // namespace

// The text is twice as long as the byte count, high half first: byte 0xAF gives "af".
std::string randomHex(std::size_t bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : randomBytes(bytes)) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string randomAlnum(std::size_t length) {
  static constexpr std::string_view kChars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  // 248 is the largest multiple of 62 below 256: rejecting above it keeps the choice uniform.
  while (out.size() < length) {
    // Each pass draws a full batch, but rejected bytes leave a shortfall, so another pass may be
    // needed and its surplus is ignored. Byte 247 gives 247 % 62 = 61, the last character; 248
    // would start over at A and is skipped.
    for (unsigned char b : randomBytes(length)) {
      if (b < 248 && out.size() < length) out += kChars[b % kChars.size()];
    }
  }
  return out;
}

std::string base64Url(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  // Without the unsigned cast, bytes from 0x80 up could turn negative and spoil the shifts.
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One leftover byte gives two characters and two leftover bytes give three, with the missing low
  // bits zero. The single byte 0xFF becomes "_w".
  if (bytes.size() - i == 1) {
    unsigned v = at(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (bytes.size() - i == 2) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

// The 32 digest bytes, not their hex form, are encoded: ten groups of three plus two bytes make 43
// characters.
std::string s256Challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64Url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace sim
