#pragma once
// Time texts of the bot, always with English month names whatever the locale.
#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// A wall-clock instant with nanoseconds, wide enough to hold year 1, whose first instant
// (0001-01-01T00:00:00Z, the "zero time") stands for "never" in stored tokens.
struct WallTime {
  static constexpr std::int64_t kZeroSeconds = -62135596800;  // 0001-01-01T00:00:00Z

  std::int64_t seconds = kZeroSeconds;  // since the Unix epoch, UTC
  std::int32_t nanos = 0;               // 0 to 999'999'999

  bool isZero() const { return seconds == kZeroSeconds && nanos == 0; }
  static WallTime now();
  static WallTime fromSystem(std::chrono::system_clock::time_point tp);
  std::chrono::system_clock::time_point toSystem() const;
  WallTime plus(std::chrono::nanoseconds d) const;

  friend auto operator<=>(const WallTime&, const WallTime&) = default;
};

// "05Mar21 14:07:09.12": local time, the fraction cut to at most four digits, trailing zeros
// and a bare point dropped.
std::string logTimeStamp(WallTime t);

// "Mar  5 14:07:09": local time, the day right-aligned in two characters.
std::string dueTimeText(WallTime t);

// RFC 3339 in local time with its numeric offset ("Z" when zero), up to nine fraction digits
// with trailing zeros dropped. The zero time prints as "0001-01-01T00:00:00Z".
std::string formatRfc3339(WallTime t);

// Any RFC 3339 date-time ("Z" or a numeric offset, optional fraction of up to nine digits).
Result<WallTime> parseRfc3339(std::string_view text);

}  // namespace base
