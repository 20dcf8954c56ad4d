/*
 * Renders log levels and log text for output. String() joins the level's name and the message as
 * it stands; escaping control characters is a separate step.
 */
#include "logger/log.h"

#include <array>

namespace logger {

std::string_view levelName(LogLevel level) {
  // The order must follow the numeric values of LogLevel, which index this table.
  static constexpr std::array<std::string_view, 6> kNames = {"StdoutOnly", "Critical", "Error",
                                                             "Warning",    "Info",     "Debug"};
  if (level < 0 || level >= static_cast<LogLevel>(kNames.size())) return "Unknown";
  return kNames[static_cast<std::size_t>(level)];
}

std::string escapeControls(std::string_view text) {
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would compare as negative; unsigned, they pass
    // through and UTF-8 text stays intact.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      // One hex digit per half byte: 0x1B gives 1 and b, so \x1b.
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

std::string Log::String() const {
  std::string out(levelName(Level));
  out += ": ";
  out += Msg;
  return out;
}

}  // namespace logger
