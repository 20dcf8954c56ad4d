#pragma once
// Standard base64 (RFC 4648 §4), as the Fleet API's signed_command bodies carry messages.
#include <optional>
#include <string>
#include <string_view>

namespace tesla::vcp {

std::string base64Encode(std::string_view bytes);
// With or without its '=' padding; none for any other character, a misplaced '=', a length no
// encoding has, or stray bits in the last character.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace tesla::vcp
