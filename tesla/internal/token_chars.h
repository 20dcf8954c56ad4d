#pragma once
// The characters a token is written in. Internal to tesla.

namespace tesla {

// base64url, a JWT's dots, and what opaque tokens add: "~", "+", "/" and "=".
constexpr bool isTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~' || c == '+' || c == '/' || c == '=';
}

}  // namespace tesla
