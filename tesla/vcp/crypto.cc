/*
 * Wraps OpenSSL for the command protocol's cryptography: P-256 keys, key agreement, HMAC, SHA-256
 * and AES-128-GCM. A PrivateKey is generated or read from PEM; its sharedKey() with the car's
 * public point gives the key that deriveSessionKeys splits by label and that the AES-GCM functions
 * take. OpenSSL objects are held in unique_ptr aliases, so an early return frees them, until a
 * finished key is released into a PrivateKey. Failures mostly come back as base::Result, though
 * sha256 and the point helper signal theirs with an empty string.
 */
#include "tesla/vcp/crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <algorithm>
#include <utility>

namespace tesla::vcp {

namespace {

constexpr std::size_t kCoordinateBytes = 32;
// One form byte and two coordinates: 1 + 2 × 32 = 65.
constexpr std::size_t kPointBytes = 1 + 2 * kCoordinateBytes;
// OpenSSL counts in int; the protocol's messages are far smaller than this.
constexpr std::size_t kMaxInput = std::size_t{1} << 24;

// A unique_ptr deleter that gives an OpenSSL object back through its own free function.
template <auto Free>
struct FreeWith {
  // The free function is a template argument, so the deleter holds no data and the unique_ptr
  // stays as small as a bare pointer.
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Pkey = std::unique_ptr<EVP_PKEY, FreeWith<EVP_PKEY_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, FreeWith<EVP_PKEY_CTX_free>>;
using Bio = std::unique_ptr<BIO, FreeWith<BIO_free>>;
using Bn = std::unique_ptr<BIGNUM, FreeWith<BN_free>>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, FreeWith<EVP_CIPHER_CTX_free>>;

// Never prompts: an encrypted PEM simply fails to load.
int noPassphrase(char*, int, int, void*) {
  // Without a callback of our own, OpenSSL's default one asks on the terminal and the process
  // would wait there.
  return 0;
}

bool isP256(EVP_PKEY* key) {
  // Other key types, such as RSA, have no group to name, so the type is checked first.
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
  char name[64] = {};
  std::size_t length = 0;
  if (EVP_PKEY_get_group_name(key, name, sizeof name, &length) != 1) return false;
  // The same curve may be named "prime256v1" or, in NIST's style, "P-256"; either is accepted.
  return OBJ_sn2nid(name) == NID_X9_62_prime256v1 ||
         EC_curve_nist2nid(name) == NID_X9_62_prime256v1;
}

// 0x04 ‖ x ‖ y from the key's coordinates, whatever point form it was stored in.
std::string uncompressedPoint(EVP_PKEY* key) {
  // These must start as null: OpenSSL then allocates the numbers and leaves them to the caller to
  // free.
  BIGNUM* rawX = nullptr;
  BIGNUM* rawY = nullptr;
  const bool gotX = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &rawX) == 1;
  const bool gotY = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &rawY) == 1;
  // Ownership is taken before the check, so that one coordinate is freed when the other could not
  // be read.
  Bn x(rawX);
  Bn y(rawY);
  if (!gotX || !gotY) return {};
  std::string point(kPointBytes, '\0');
  point[0] = 0x04;
  auto* out = reinterpret_cast<unsigned char*>(point.data());
  // Padding matters for a coordinate with leading zero bytes: written in 31 bytes, it would shift
  // everything after it. An empty result tells callers that the key is unusable.
  if (BN_bn2binpad(x.get(), out + 1, kCoordinateBytes) != kCoordinateBytes ||
      BN_bn2binpad(y.get(), out + 1 + kCoordinateBytes, kCoordinateBytes) != kCoordinateBytes) {
    return {};
  }
  return point;
}

// A public key from an uncompressed P-256 point, checked to lie on the curve.
Pkey peerKey(std::string_view point) {
  // Compressed points (33 bytes, led by 02 or 03) are refused here.
  if (point.size() != kPointBytes || point[0] != 0x04) return nullptr;
  char group[] = "prime256v1";
  // OSSL_PARAM takes non-const pointers and does not copy what they point to, so `group` and
  // `copy` must live until EVP_PKEY_fromdata is done.
  std::string copy(point);
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, copy.data(), copy.size()),
      OSSL_PARAM_construct_end()};
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, const_cast<OSSL_PARAM*>(params)) !=
          1) {
    return nullptr;
  }
  Pkey key(raw);
  PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  // The key agreement is sound only with a valid point of this curve, so a bad one stops here,
  // before sharedKey or publicPemFromPoint can use it.
  if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
  return key;
}

// A P-256 key and its point, read from PEM by `read` (OpenSSL's reader of private or of public
// keys); `kind` names which in the error text.
using PemReader = EVP_PKEY* (*)(BIO*, EVP_PKEY**, pem_password_cb*, void*);
base::Result<std::pair<Pkey, std::string>> readP256(std::string_view pem, PemReader read,
                                                    const std::string& kind) {
  // Has to come before the cast to int below.
  if (pem.size() > kMaxInput) return base::fail("not a PEM " + kind + " key");
  // The BIO reads `pem` in place, without a copy.
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return base::fail("cannot read the " + kind + " key");
  Pkey key(read(bio.get(), nullptr, noPassphrase, nullptr));
  if (!key) return base::fail("not a PEM " + kind + " key (or one locked with a passphrase)");
  if (!isP256(key.get())) return base::fail("not a P-256 (prime256v1) " + kind + " key");
  std::string point = uncompressedPoint(key.get());
  if (point.empty()) return base::fail("not a usable P-256 " + kind + " key");
  return std::make_pair(std::move(key), std::move(point));
}

// HMAC-SHA256 with the shared key as key and the label as message, so each label gives an
// independent key from the same secret.
base::Result<Secret<32>> derive(const SharedKey& shared, std::string_view label) {
  Secret<32> out;
  std::size_t length = 0;
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, shared.data(), shared.size(),
                reinterpret_cast<const unsigned char*>(label.data()), label.size(), out.data(),
                out.size(), &length) == nullptr ||
      length != out.size()) {
    return base::fail("cannot derive the session keys");
  }
  return out;
}

}  // namespace

void wipe(void* data, std::size_t size) {
  // A plain memset just before memory is released may be optimized away; OPENSSL_cleanse is not.
  // The guard lets an empty buffer come with a null pointer.
  if (size > 0) OPENSSL_cleanse(data, size);
}

base::Result<SessionKeys> deriveSessionKeys(const SharedKey& shared) {
  // Both ends must use these labels byte for byte, or their keys differ and no tag matches.
  auto info = derive(shared, "session info");
  auto command = derive(shared, "authenticated command");
  if (!info || !command) return base::fail("cannot derive the session keys");
  return SessionKeys{shared, *info, *command};
}

// Takes ownership of `key`; the destructor frees it.
PrivateKey::PrivateKey(evp_pkey_st* key, std::string publicPoint)
    : key_(key), publicPoint_(std::move(publicPoint)) {}

// The moved-from object is left with a null key, which EVP_PKEY_free ignores, so the key is freed
// once.
PrivateKey::PrivateKey(PrivateKey&& other) noexcept
    : key_(std::exchange(other.key_, nullptr)), publicPoint_(std::move(other.publicPoint_)) {}

PrivateKey& PrivateKey::operator=(PrivateKey&& other) noexcept {
  // Moving an object onto itself would otherwise free the key and then keep the dangling pointer.
  if (this != &other) {
    EVP_PKEY_free(key_);
    key_ = std::exchange(other.key_, nullptr);
    publicPoint_ = std::move(other.publicPoint_);
  }
  return *this;
}

PrivateKey::~PrivateKey() {
  EVP_PKEY_free(key_);  // OpenSSL clears the private scalar as it frees it
}

base::Result<PrivateKey> PrivateKey::generate() {
  Pkey key(EVP_EC_gen("P-256"));
  if (!key) return base::fail("cannot make a P-256 key");
  std::string point = uncompressedPoint(key.get());
  if (point.empty()) return base::fail("cannot make a P-256 key");
  // Released only now, when nothing can fail any more; the returns above leave the freeing to
  // `key`.
  return PrivateKey(key.release(), std::move(point));
}

base::Result<PrivateKey> PrivateKey::fromPem(std::string_view pem) {
  auto key = readP256(pem, PEM_read_bio_PrivateKey, "private");
  if (!key) return std::unexpected(key.error());
  return PrivateKey(key->first.release(), std::move(key->second));
}

base::Result<std::string> PrivateKey::publicPem() const {
  // Built from the public point alone, so the private scalar never comes near the output.
  return publicPemFromPoint(publicPoint_);
}

base::Result<> PrivateKey::writePrivatePem(int fd) const {
  // BIO_NOCLOSE leaves `fd` open and in the caller's hands. The null cipher and passphrase below
  // mean the PEM is written unencrypted, so access to the file is for the caller to restrict.
  Bio bio(BIO_new_fd(fd, BIO_NOCLOSE));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key_, nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      BIO_flush(bio.get()) != 1) {
    return base::fail("cannot write the private key");
  }
  return {};
}

// Three steps: ECDH with the peer's point, SHA-1 over the 32-byte x coordinate, and the first
// bytes of the digest as the key. The car must do the same with its private key and our public
// point, so changing a step leaves the two sides with different keys.
base::Result<SharedKey> PrivateKey::sharedKey(std::string_view peerPoint) const {
  Pkey peer = peerKey(peerPoint);
  if (!peer) return base::fail("the car's public key is not a P-256 point");
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_, nullptr));
  Secret<kCoordinateBytes> x;
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  std::size_t length = x.size();
  // ECDH gives the shared point's x coordinate at the field's full width, leading zeros kept.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 1) != 1 ||
      EVP_PKEY_derive(ctx.get(), x.data(), &length) != 1 || length != x.size()) {
    return base::fail("the key agreement with the car failed");
  }
  Secret<20> digest;
  unsigned int digestLength = 0;
  if (EVP_Digest(x.data(), x.size(), digest.data(), &digestLength, EVP_sha1(), nullptr) != 1 ||
      digestLength != digest.size()) {
    return base::fail("the key agreement with the car failed");
  }
  SharedKey k;
  // SHA-1 gives 20 bytes; what exceeds the key's size is dropped.
  std::copy_n(digest.data(), k.size(), k.data());
  return k;
}

base::Result<std::string> publicPointFromPem(std::string_view pem) {
  auto key = readP256(pem, PEM_read_bio_PUBKEY, "public");
  if (!key) return std::unexpected(key.error());
  // Only the point goes out; the parsed key is freed on return.
  return std::move(key->second);
}

base::Result<std::string> publicPemFromPoint(std::string_view point) {
  Pkey key = peerKey(point);
  if (!key) return base::fail("not a P-256 point");
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1) {
    return base::fail("cannot write the public key");
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  if (size <= 0) return base::fail("cannot write the public key");
  // `data` points into the BIO's own memory, without a closing zero, so it is copied by length
  // before the BIO goes.
  return std::string(data, static_cast<std::size_t>(size));
}

base::Result<std::string> randomBytes(std::size_t count) {
  std::string out(count, '\0');
  // A count of zero succeeds with an empty string, without asking the generator.
  if (count > 0 &&
      RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    return base::fail("the random generator failed");
  }
  return out;
}

// An empty result means failure. It cannot be taken for a digest, which has 32 bytes even for
// empty data.
std::string sha256(std::string_view data) {
  std::string out(32, '\0');
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &length,
                 EVP_sha256(), nullptr) != 1 ||
      length != out.size()) {
    return {};
  }
  return out;
}

base::Result<std::string> hmacSha256(std::string_view key, std::string_view data) {
  std::string out(32, '\0');
  std::size_t length = 0;
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
                reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                reinterpret_cast<unsigned char*>(out.data()), out.size(), &length) == nullptr ||
      length != out.size()) {
    return base::fail("HMAC-SHA256 failed");
  }
  return out;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp takes equally long wherever the first difference lies, so timing does not show
  // how much of a guessed tag was right. The size test comes first because the comparison reads
  // a.size() bytes from both.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

base::Result<Sealed> aesGcmSeal(const SharedKey& key, std::string_view plaintext,
                                std::string_view aad, std::string_view nonce) {
  // Keeps the casts to int below in range: the limit is 2^24 bytes, 16 MiB.
  if (plaintext.size() > kMaxInput || aad.size() > kMaxInput) {
    return base::fail("too much to encrypt");
  }
  Sealed out;
  // An empty nonce asks for a fresh random one, returned in `out` because the receiver needs it. A
  // caller that passes its own must never repeat it under the same key: GCM then loses both
  // secrecy and authenticity.
  if (nonce.empty()) {
    auto fresh = randomBytes(kGcmNonceBytes);
    if (!fresh) return std::unexpected(fresh.error());
    out.nonce = std::move(*fresh);
  } else if (nonce.size() != kGcmNonceBytes) {
    return base::fail("an AES-GCM nonce is 12 bytes");
  } else {
    out.nonce = nonce;
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  out.ciphertext.assign(plaintext.size(), '\0');
  out.tag.assign(kGcmTagBytes, '\0');
  int length = 0;
  const auto* iv = reinterpret_cast<const unsigned char*>(out.nonce.data());
  // From here on `ok` carries the outcome, and the first failure skips the remaining steps.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, key.data(), iv) == 1;
  // A null output marks the input as associated data: authenticated, not encrypted. GCM wants it
  // before any plaintext.
  ok = ok && (aad.empty() || EVP_EncryptUpdate(ctx.get(), nullptr, &length,
                                               reinterpret_cast<const unsigned char*>(aad.data()),
                                               static_cast<int>(aad.size())) == 1);
  ok = ok && (plaintext.empty() ||
              EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.ciphertext.data()),
                                &length, reinterpret_cast<const unsigned char*>(plaintext.data()),
                                static_cast<int>(plaintext.size())) == 1);
  unsigned char rest[16];
  // GCM leaves no bytes over, so the ciphertext is as long as the plaintext and `rest` stays
  // unused. The final call completes the tag, which can be read only after it.
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), rest, &length) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagBytes, out.tag.data()) == 1;
  if (!ok) return base::fail("AES-GCM encryption failed");
  return out;
}

base::Result<std::string> aesGcmOpen(const SharedKey& key, std::string_view nonce,
                                     std::string_view ciphertext, std::string_view tag,
                                     std::string_view aad) {
  // The sizes are checked first because OpenSSL is handed bare pointers and would read a full
  // nonce whatever the view's length.
  if (nonce.size() != kGcmNonceBytes || tag.size() != kGcmTagBytes) {
    return base::fail("the encrypted answer has a nonce or tag of the wrong size");
  }
  if (ciphertext.size() > kMaxInput || aad.size() > kMaxInput) {
    return base::fail("the encrypted answer is too long");
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  std::string plaintext(ciphertext.size(), '\0');
  // The control call takes a non-const pointer.
  std::string tagCopy(tag);
  int length = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, key.data(),
                                      reinterpret_cast<const unsigned char*>(nonce.data())) == 1;
  ok = ok && (aad.empty() || EVP_DecryptUpdate(ctx.get(), nullptr, &length,
                                               reinterpret_cast<const unsigned char*>(aad.data()),
                                               static_cast<int>(aad.size())) == 1);
  // What this writes is not yet authenticated; it must not leave the function before the final
  // call has compared the tags.
  ok = ok && (ciphertext.empty() ||
              EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plaintext.data()),
                                &length, reinterpret_cast<const unsigned char*>(ciphertext.data()),
                                static_cast<int>(ciphertext.size())) == 1);
  unsigned char rest[16];
  ok = ok &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagBytes, tagCopy.data()) == 1 &&
       EVP_DecryptFinal_ex(ctx.get(), rest, &length) == 1;
  // A wrong key, nonce, tag or associated data and altered ciphertext all end here; GCM cannot
  // tell them apart.
  if (!ok) return base::fail("the encrypted answer does not authenticate");
  return plaintext;
}

}  // namespace tesla::vcp
