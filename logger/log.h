#pragma once
// Log levels and one log message.
#include <cstdint>
#include <string>
#include <string_view>

namespace logger {

// A smaller value is more severe. As a configured level, 0 means "not set".
using LogLevel = std::int64_t;
inline constexpr LogLevel StdoutOnly = 0;
inline constexpr LogLevel Critical = 1;
inline constexpr LogLevel Errors = 2;
inline constexpr LogLevel Warnings = 3;
inline constexpr LogLevel Info = 4;
inline constexpr LogLevel Debug = 5;

// The name a log line shows: "Error" for Errors, "Warning" for Warnings, and so on.
std::string_view levelName(LogLevel level);

// A message's control characters as escapes: a line break as the two characters \ and n, a
// carriage return as \r, a tab as \t, any other (and DEL) as \x and two hex digits.
// Messages carry outside text (Tesla's reasons, Keybase's errors), and a line break in it would
// write a forged line into the log; the bot's own messages are single lines.
std::string escapeControls(std::string_view text);

// How far a line goes beyond the file and standard output, which keep every line: to the log
// channel or not, and there, for Errors and Critical, with the @everyone mention or without.
// A member's own mistake need not page the operators, and a stranger's flood must not.
struct Reach {
  bool channel = true;
  bool mention = true;
};

struct Log {
  LogLevel Level = StdoutOnly;
  std::string Msg;  // already formatted
  Reach reach{};

  // "Error: <Msg>"
  std::string String() const;
};

}  // namespace logger
