/*
 * Builds a self-signed P-256 certificate in memory with OpenSSL and can print it as PEM. The
 * deleters let unique_ptr release the OpenSSL objects on every return path, failures included.
 * makeTlsIdentity fills the certificate through a chained flag, so the first failed step skips the
 * ones after it and one check at the end covers them all.
 */
#include "sim/tesla/tls.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>

namespace sim {

void X509Deleter::operator()(X509* x) const {
  X509_free(x);
}
void KeyDeleter::operator()(EVP_PKEY* k) const {
  EVP_PKEY_free(k);
}

namespace {

struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct ExtensionDeleter {
  void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};

bool isAddress(const std::string& host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// The certificate is passed as both issuer and subject because it signs itself. X509_add_ext
// stores a copy, so the local extension is still ours to free.
bool addExtension(X509* x, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtensionDeleter> ext(
      X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  return ext && X509_add_ext(x, ext.get(), -1) == 1;
}

}  // namespace

std::string TlsIdentity::certificatePem() const {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), certificate.get()) != 1) return {};
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the bytes must be copied before the BIO is
  // freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

base::Result<TlsIdentity> makeTlsIdentity(const std::vector<std::string>& hosts) {
  TlsIdentity id;
  id.key.reset(EVP_EC_gen("P-256"));
  id.certificate.reset(X509_new());
  if (!id.key || !id.certificate) return base::fail("cannot make a TLS key");
  X509* x = id.certificate.get();
  std::uint64_t serial = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) != 1) {
    return base::fail("no random serial number");
  }
  std::string names;
  for (const std::string& host : hosts) {
    if (host.empty()) continue;
    const std::string entry = (isAddress(host) ? "IP:" : "DNS:") + host;
    if (names.find(entry) != std::string::npos) continue;
    names += (names.empty() ? "" : ",") + entry;
  }
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  bool ok = X509_set_version(x, 2) == 1;
  // The shift clears the top bit, keeping the serial below 2^63.
  ok = ok && ASN1_INTEGER_set_uint64(X509_get_serialNumber(x), serial >> 1) == 1;
  ok = ok && X509_gmtime_adj(X509_getm_notBefore(x), -3600) != nullptr;
  ok = ok && X509_gmtime_adj(X509_getm_notAfter(x), 30L * 24 * 3600) != nullptr;
  ok = ok && X509_set_pubkey(x, id.key.get()) == 1;
  X509_NAME* name = X509_get_subject_name(x);
  ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                        reinterpret_cast<const unsigned char*>("tesla-sim"), -1, -1,
                                        0) == 1;
  ok = ok && X509_set_issuer_name(x, name) == 1;
  ok = ok && addExtension(x, NID_basic_constraints, "critical,CA:TRUE");
  ok = ok && addExtension(x, NID_key_usage, "critical,digitalSignature,keyCertSign");
  // "hash" is computed from the public key, so the key must be set before this.
  ok = ok && addExtension(x, NID_subject_key_identifier, "hash");
  ok = ok && (names.empty() || addExtension(x, NID_subject_alt_name, names));
  // Signing covers the fields set above, so it comes last; it returns the signature's size, not 1.
  ok = ok && X509_sign(x, id.key.get(), EVP_sha256()) > 0;
  if (!ok) return base::fail("cannot make the TLS certificate");
  return id;
}

}  // namespace sim
