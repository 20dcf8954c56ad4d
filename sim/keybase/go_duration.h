#pragma once
// Go's time.Duration text: the form of `exploding_lifetime` ("5m", "1h30m", "300ms") and of the
// bounds quoted in its error message ("168h0m0s").
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace sim {

// Nanoseconds, or Go's error text: time: invalid duration "x" / missing unit / unknown unit.
base::Result<std::int64_t> parseGoDuration(std::string_view text);
std::string formatGoDuration(std::int64_t nanoseconds);

}  // namespace sim
