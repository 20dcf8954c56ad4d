#pragma once
// Random identifiers and the PKCE S256 transform, on OpenSSL.
#include <cstddef>
#include <string>
#include <string_view>

namespace sim {

std::string randomHex(std::size_t bytes);
std::string randomAlnum(std::size_t length);
std::string base64Url(std::string_view bytes);  // RFC 4648 §5, no padding
// RFC 7636 S256: BASE64URL(SHA256(verifier)).
std::string s256Challenge(std::string_view verifier);

}  // namespace sim
