#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Splits at every blank (0x20) only; tabs and line breaks stay inside words, and empty pieces
// are kept: " a  b " gives "", "a", "", "b", "".
std::vector<std::string> splitWords(std::string_view text);

}  // namespace base
