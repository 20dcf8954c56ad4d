#pragma once
// Proof Key for Code Exchange (RFC 7636, method S256) and the random values of the sign-in.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tesla {

struct Pkce {
  std::string verifier;   // 86 random alphanumeric characters
  std::string challenge;  // base64url(SHA-256(verifier)), no padding
};

base::Result<Pkce> newPkce();
// `length` characters of [A-Za-z0-9] from OpenSSL's random generator, without bias.
base::Result<std::string> randomAlphanumeric(std::size_t length);
std::string pkceChallenge(std::string_view verifier);
std::string base64Url(std::string_view bytes);

}  // namespace tesla
