#include "logger/log.h"

#include <array>

namespace logger {

std::string_view levelName(LogLevel level) {
  static constexpr std::array<std::string_view, 6> kNames = {"StdoutOnly", "Critical", "Error",
                                                             "Warning",    "Info",     "Debug"};
  if (level < 0 || level >= static_cast<LogLevel>(kNames.size())) return "Unknown";
  return kNames[static_cast<std::size_t>(level)];
}

std::string Log::String() const {
  std::string out(levelName(Level));
  out += ": ";
  out += Msg;
  return out;
}

}  // namespace logger
