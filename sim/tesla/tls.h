#pragma once
// HTTPS for the simulator: a self-signed certificate for its loopback names, made at start, so a
// client can be tested (and measured) over TLS the way it reaches Tesla, trusting this one
// certificate as its CA file.
#include <openssl/types.h>

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace sim {

struct X509Deleter {
  void operator()(X509* x) const;
};
struct KeyDeleter {
  void operator()(EVP_PKEY* k) const;
};

struct TlsIdentity {
  std::unique_ptr<X509, X509Deleter> certificate;
  std::unique_ptr<EVP_PKEY, KeyDeleter> key;
  // The certificate as PEM: what a client trusts.
  [[nodiscard]] std::string certificatePem() const;
};

// A P-256 key and a certificate for `hosts` (names or IP addresses), valid from an hour ago for 30
// days.
[[nodiscard]] base::Result<TlsIdentity> makeTlsIdentity(const std::vector<std::string>& hosts);

}  // namespace sim
