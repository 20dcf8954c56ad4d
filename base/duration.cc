/*
 * Converts between duration text and chrono values. The parser works on a view that shrinks from
 * the front: for each group the helpers take the whole digits and the fraction digits, then the
 * unit name is cut off and looked up. Groups add up as unsigned nanoseconds, and the sign read at
 * the start is applied only at the end. The writer goes the other way, from milliseconds to a
 * short text.
 */
#include "base/duration.h"

#include <cstdint>
#include <limits>
#include <string>

#include "base/text.h"

namespace base {
namespace {

constexpr std::uint64_t kMaxMagnitude = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kTwoPow63 = std::uint64_t{1} << 63;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Consumes [0-9]*; false on overflow past 2^63.
bool leadingInt(std::string_view& s, std::uint64_t& x) {
  x = 0;
  std::size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    // Testing before the multiplication keeps x * 10 plus a digit within 64 bits; the second test
    // then refuses what lies just above 2^63.
    if (x > kTwoPow63 / 10) return false;
    x = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (x > kTwoPow63) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Consumes [0-9]* after the point. Digits that no longer fit are skipped: they cannot change
// the result by a nanosecond.
void leadingFraction(std::string_view& s, std::uint64_t& x, double& scale) {
  // The value read is x / scale: "25" gives x = 25 and scale = 100. After an overflow both stay
  // put, but the remaining digits are still consumed so that the unit comes next.
  x = 0;
  scale = 1;
  bool overflow = false;
  std::size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    if (overflow) continue;
    if (x > kMaxMagnitude / 10) {
      overflow = true;
      continue;
    }
    const std::uint64_t y = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (y > kTwoPow63) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

// Zero means an unknown unit, which the caller must rule out before dividing by the result.
// Microseconds are accepted with either the micro sign or the Greek mu.
std::uint64_t unitNanos(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\u00b5s" || u == "\u03bcs") return 1'000;
  if (u == "ms") return 1'000'000;
  if (u == "s") return 1'000'000'000;
  if (u == "m") return 60'000'000'000;
  if (u == "h") return 3'600'000'000'000;
  return 0;
}

}  // namespace

Result<std::chrono::nanoseconds> parseDuration(std::string_view text) {
  const auto invalid = [&] { return fail("invalid duration " + quoted(text)); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Only a bare "0", signed or not, may lack a unit; "00" goes on to the loop and fails there.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid();

  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return invalid();

    std::uint64_t whole = 0;
    const std::size_t before = s.size();
    if (!leadingInt(s, whole)) return invalid();
    // Compares lengths because a value of 0 cannot tell "0.5s" from ".5s"; a point with no digits
    // on either side is refused.
    const bool hasWhole = s.size() != before;

    std::uint64_t fraction = 0;
    double scale = 1;
    bool hasFraction = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const std::size_t afterPoint = s.size();
      leadingFraction(s, fraction, scale);
      hasFraction = s.size() != afterPoint;
    }
    if (!hasWhole && !hasFraction) return invalid();

    // The unit runs up to the next digit or point, so a space becomes part of it: "1h 30m" fails
    // on the unit "h ".
    std::size_t i = 0;
    while (i < s.size() && !(s[i] == '.' || isDigit(s[i]))) ++i;
    if (i == 0) return fail("missing unit in duration " + quoted(text));
    const std::string_view unitText = s.substr(0, i);
    s.remove_prefix(i);
    const std::uint64_t unit = unitNanos(unitText);
    if (unit == 0) return fail("unknown unit " + quoted(unitText) + " in duration " + quoted(text));

    if (whole > kTwoPow63 / unit) return invalid();
    std::uint64_t value = whole * unit;
    // For "1.5h" this adds 5 * (3.6e12 / 10) = 1.8e12 to the 3.6e12 of the whole hour.
    if (fraction > 0) {
      // Double precision keeps fractions of an hour exact to the nanosecond; the product is at
      // most one hour's worth, so the conversion back cannot overflow.
      value += static_cast<std::uint64_t>(static_cast<double>(fraction) *
                                          (static_cast<double>(unit) / scale));
      if (value > kTwoPow63) return invalid();
    }
    total += value;
    if (total > kTwoPow63) return invalid();
  }
  // The same limit both ways: -2^63 ns has no positive counterpart.
  if (total > kMaxMagnitude) return invalid();
  const auto magnitude = static_cast<std::int64_t>(total);
  return std::chrono::nanoseconds(negative ? -magnitude : magnitude);
}

std::string durationSetting(std::chrono::milliseconds d) {
  const auto ms = d.count();
  if (ms % 1000 != 0) return std::to_string(ms) + "ms";
  const auto s = ms / 1000;
  // Negative values also leave here, so -90000 ms gives "-90s" with a single sign. Minutes never
  // roll over into hours: 7200000 ms gives "120m".
  if (s < 60) return std::to_string(s) + "s";
  std::string out = std::to_string(s / 60) + "m";
  if (s % 60 != 0) out += std::to_string(s % 60) + "s";
  return out;
}

}  // namespace base
