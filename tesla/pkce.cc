#include "tesla/pkce.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>

#include "base/base64.h"

namespace tesla {

base::Result<std::string> randomAlphanumeric(std::size_t length) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // 62 * 4 = 248: bytes at or above it are dropped so every character is equally likely.
  constexpr unsigned kLimit = 248;
  std::string out;
  out.reserve(length);
  std::array<unsigned char, 64> pool{};
  while (out.size() < length) {
    if (RAND_bytes(pool.data(), static_cast<int>(pool.size())) != 1) {
      return base::fail("the random generator failed");
    }
    for (const unsigned char b : pool) {
      // Byte 247 maps to index 61, the last character; 248 to 255 are skipped. The size test stops
      // in mid-pool once enough characters are out.
      if (b < kLimit && out.size() < length) out += kAlphabet[b % kAlphabet.size()];
    }
  }
  return out;
}

std::string base64Url(std::string_view bytes) {
  return base::base64UrlEncode(bytes);
}

std::string pkceChallenge(std::string_view verifier) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  // SHA-256 cannot fail on memory input short of an OpenSSL fault; a failure leaves size 0 and
  // the challenge empty, which the server then rejects.
  if (EVP_Digest(verifier.data(), verifier.size(), digest.data(), &size, EVP_sha256(), nullptr) !=
      1) {
    size = 0;
  }
  return base64Url(std::string_view(reinterpret_cast<const char*>(digest.data()), size));
}

base::Result<Pkce> newPkce() {
  auto verifier = randomAlphanumeric(86);
  if (!verifier) return std::unexpected(verifier.error());
  Pkce pkce;
  // Taken before the verifier is moved out below.
  pkce.challenge = pkceChallenge(*verifier);
  pkce.verifier = std::move(*verifier);
  if (pkce.challenge.empty()) return base::fail("computing the PKCE challenge failed");
  return pkce;
}

}  // namespace tesla
