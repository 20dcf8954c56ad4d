#pragma once
// Tesla's names of a protocol enum's values, as a table indexed by the value's code.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tesla::vcp {

// The code's name; one past the table or at a gap in it (an empty name) reads
// "<unknown> <number>", so that a code this side does not know still says what it was.
template <class Enum, std::size_t N>
std::string nameOf(Enum value, const std::array<std::string_view, N>& names,
                   std::string_view unknown) {
  const auto code = static_cast<std::uint32_t>(value);
  if (code < N && !names[code].empty()) return std::string(names[code]);
  return std::string(unknown) + " " + std::to_string(code);
}

}  // namespace tesla::vcp
