#pragma once
// The command protocol's cryptography, on OpenSSL: the client's P-256 key, ECDH to the shared
// key K = SHA1(shared x)[:16], the HMAC-SHA256 keys derived from K, AES-128-GCM, digests and
// random bytes. Key material lives in types that wipe it when destroyed and have no printable
// form; no error text here quotes a key, a secret or an input.
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

struct evp_pkey_st;  // OpenSSL's EVP_PKEY, kept out of this header

namespace tesla::vcp {

// OPENSSL_cleanse: a wipe the compiler cannot drop.
void wipe(void* data, std::size_t size);

// Secret bytes of a fixed size, wiped on destruction. Copies are wiped in their turn.
template <std::size_t N>
class Secret {
 public:
  Secret() = default;
  Secret(const Secret&) = default;
  Secret& operator=(const Secret&) = default;
  ~Secret() { wipe(bytes_.data(), N); }

  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), N}; }

 private:
  std::array<unsigned char, N> bytes_{};
};

using SharedKey = Secret<16>;  // K: the AES-128-GCM key and the root of the HMAC keys

// The keys one session derives from K.
struct SessionKeys {
  SharedKey shared;
  Secret<32> sessionInfo;  // HMAC-SHA256(K, "session info"): checks the car's session info
  Secret<32> command;      // HMAC-SHA256(K, "authenticated command"): signs commands
};

base::Result<SessionKeys> deriveSessionKeys(const SharedKey& shared);

// A NIST P-256 private key with its public point.
class PrivateKey {
 public:
  static base::Result<PrivateKey> generate();
  // A PEM private key (SEC 1 "EC PRIVATE KEY" or PKCS #8 "PRIVATE KEY"), P-256 only; an
  // encrypted one is refused rather than asked a passphrase for.
  static base::Result<PrivateKey> fromPem(std::string_view pem);

  PrivateKey(PrivateKey&& other) noexcept;
  PrivateKey& operator=(PrivateKey&& other) noexcept;
  PrivateKey(const PrivateKey&) = delete;
  PrivateKey& operator=(const PrivateKey&) = delete;
  ~PrivateKey();

  // 0x04 ‖ x ‖ y, 65 bytes: how the protocol names a key.
  const std::string& publicPoint() const { return publicPoint_; }
  // "-----BEGIN PUBLIC KEY-----…", the form Tesla wants served at the app's domain.
  base::Result<std::string> publicPem() const;
  // Writes the key as PKCS #8 PEM to the open file `fd`, without a copy in this process's memory
  // beyond OpenSSL's own.
  base::Result<> writePrivatePem(int fd) const;
  // K for a session with the peer whose uncompressed point is `peerPoint`.
  base::Result<SharedKey> sharedKey(std::string_view peerPoint) const;

 private:
  PrivateKey(evp_pkey_st* key, std::string publicPoint);

  evp_pkey_st* key_ = nullptr;
  std::string publicPoint_;
};

// The uncompressed point of a PEM public key ("BEGIN PUBLIC KEY"), P-256 only.
base::Result<std::string> publicPointFromPem(std::string_view pem);
// The PEM public key of an uncompressed P-256 point.
base::Result<std::string> publicPemFromPoint(std::string_view point);

base::Result<std::string> randomBytes(std::size_t count);
// 32 bytes; empty only when OpenSSL itself fails, which no later check then accepts.
std::string sha256(std::string_view data);
// 32 bytes.
base::Result<std::string> hmacSha256(std::string_view key, std::string_view data);
// Equal sizes and contents, in time that depends on the size alone.
bool constantTimeEqual(std::string_view a, std::string_view b);

inline constexpr std::size_t kGcmNonceBytes = 12;
inline constexpr std::size_t kGcmTagBytes = 16;

struct Sealed {
  std::string nonce;
  std::string ciphertext;
  std::string tag;
};

// AES-128-GCM under K. An empty `nonce` takes a random one.
base::Result<Sealed> aesGcmSeal(const SharedKey& key, std::string_view plaintext,
                                std::string_view aad, std::string_view nonce = {});
// Fails, without a plaintext, when the tag does not match.
base::Result<std::string> aesGcmOpen(const SharedKey& key, std::string_view nonce,
                                     std::string_view ciphertext, std::string_view tag,
                                     std::string_view aad);

}  // namespace tesla::vcp
