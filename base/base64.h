#pragma once
// Base64 (RFC 4648): the standard alphabet with padding (§4), and the URL-safe one without (§5).
#include <optional>
#include <string>
#include <string_view>

namespace base {

std::string base64Encode(std::string_view bytes);
std::string base64UrlEncode(std::string_view bytes);
// The standard alphabet, with or without its '=' padding; none for any other character, a misplaced
// '=', a length no encoding has, or stray bits in the last character.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace base
