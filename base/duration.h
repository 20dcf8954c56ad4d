#pragma once
// Duration texts such as "2h3m", "1.5h" or "-90s": an optional sign, then "0" alone or groups of
// a decimal number and a unit (h, m, s, ms, us/µs/μs, ns) that add up. Fractions go through
// double arithmetic and are cut toward zero; the total must stay within 2^63-1 ns in magnitude.
#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// The error text names the input, e.g. `invalid duration "1d"`.
Result<std::chrono::nanoseconds> parseDuration(std::string_view text);

// "50s", "2m", "1m30s", "1500ms": a duration as a setting is written, which parseDuration reads
// back.
std::string durationSetting(std::chrono::milliseconds d);

}  // namespace base
