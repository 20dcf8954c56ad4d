#pragma once
// Words compared the way people type them: letter case aside, and with room for a slip of the
// finger. Exact matching stays the dispatch's; these serve hints, the choice of a car by name,
// and masking that must not miss a mistyped trigger.
#include <cstddef>
#include <string>
#include <string_view>

namespace bot {

// ASCII letters in lower case; every other byte as it is.
std::string asciiLower(std::string_view text);
bool equalIgnoringCase(std::string_view a, std::string_view b);

// The edits (a letter changed, added, left out, or two neighbours swapped) between a and b;
// anything over `cap` reads as cap + 1, so long words cost no more than short ones.
std::size_t typoDistance(std::string_view a, std::string_view b, std::size_t cap = 2);

}  // namespace bot
