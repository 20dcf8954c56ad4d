#pragma once
// Small text helpers shared by the parsers and the clients.
#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// The text without the blanks, tabs, carriage returns and line feeds at either end.
[[nodiscard]] std::string_view trim(std::string_view text);

// The text in double quotes for an error message, as Go's time package quotes it: '"' and '\'
// get a backslash, and every byte below 0x20 or from 0x80 on becomes \xNN, so no control
// character or broken UTF-8 reaches a log line.
[[nodiscard]] std::string quoted(std::string_view text);

// Whether the text is one or more ASCII digits and nothing else.
[[nodiscard]] bool allDigits(std::string_view text);

// The text cut to at most `limit` bytes, never inside a UTF-8 sequence.
[[nodiscard]] std::string cutUtf8(std::string text, std::size_t limit);

}  // namespace base
