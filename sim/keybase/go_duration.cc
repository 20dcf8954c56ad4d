/*
 * Converts between Go's duration text, such as "1h30m", and a signed count of nanoseconds.
 * parseGoDuration adds up pairs of number and unit, with unitScale giving the size of each unit;
 * formatGoDuration goes the other way and leaves the decimals to withFraction.
 */
#include "sim/keybase/go_duration.h"

#include <array>
#include <cmath>
#include <utility>

#include "base/text.h"

namespace sim {
namespace {

constexpr std::int64_t kMicrosecond = 1000;
constexpr std::int64_t kMillisecond = 1000 * kMicrosecond;
constexpr std::int64_t kSecond = 1000 * kMillisecond;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;

bool unitScale(std::string_view unit, std::int64_t& scale) {
  static const std::array<std::pair<std::string_view, std::int64_t>, 8> units{{
      {"ns", 1},
      {"us", kMicrosecond},
      {"\xc2\xb5s", kMicrosecond},  // U+00B5 micro sign
      {"\xce\xbcs", kMicrosecond},  // U+03BC Greek mu
      {"ms", kMillisecond},
      {"s", kSecond},
      {"m", kMinute},
      {"h", kHour},
  }};
  for (const auto& [name, value] : units) {
    if (name == unit) {
      scale = value;
      return true;
    }
  }
  return false;
}

// Digits of a fraction of `unit`, trailing zeros dropped, as Go prints "1.5s".
std::string withFraction(std::int64_t value, std::int64_t unit) {
  std::string text = std::to_string(value / unit);
  std::int64_t rest = value % unit;
  if (rest == 0) return text;
  std::string digits;
  // Goes from the highest decimal place down, so zeros after the point are kept: 1050 with a unit
  // of 1000 leaves 50, gives "050" and, once trimmed, "1.05".
  for (std::int64_t scale = unit / 10; scale > 0; scale /= 10) {
    digits.push_back(static_cast<char>('0' + (rest / scale) % 10));
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return text + "." + digits;
}

}  // namespace

base::Result<std::int64_t> parseGoDuration(std::string_view original) {
  std::string_view s = original;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // The one number allowed without a unit. Its sign is already gone, so "-0" passes too.
  if (s == "0") return std::int64_t{0};
  if (s.empty()) return base::fail("time: invalid duration " + base::quoted(original));
  double total = 0;
  while (!s.empty()) {
    std::size_t i = 0;
    double whole = 0;
    bool digits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      whole = whole * 10 + (s[i] - '0');
      ++i;
      digits = true;
    }
    double fraction = 0;
    if (i < s.size() && s[i] == '.') {
      ++i;
      double scale = 0.1;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        fraction += (s[i] - '0') * scale;
        scale /= 10;
        ++i;
        digits = true;
      }
    }
    // Digits on one side of the point are enough: "1.s" and ".5s" pass, ".s" doesn't.
    if (!digits) return base::fail("time: invalid duration " + base::quoted(original));
    std::size_t unitStart = i;
    while (i < s.size() && s[i] != '.' && (s[i] < '0' || s[i] > '9')) ++i;
    // The unit runs up to the next digit or point, so a sign in mid-text becomes part of it:
    // "1h-30m" fails on the unknown unit "h-".
    std::string_view unit = s.substr(unitStart, i - unitStart);
    if (unit.empty()) return base::fail("time: missing unit in duration " + base::quoted(original));
    std::int64_t scale = 0;
    if (!unitScale(unit, scale)) {
      return base::fail("time: unknown unit " + base::quoted(unit) + " in duration " +
                        base::quoted(original));
    }
    // For "1.5h" this adds 1.5 * 3.6e12 = 5.4e12.
    total += (whole + fraction) * static_cast<double>(scale);
    // The limit lies just below 2^63, about 9.22e18, so the rounded total fits in 64 bits with
    // either sign.
    if (total > 9.2e18) return base::fail("time: invalid duration " + base::quoted(original));
    s.remove_prefix(i);
  }
  auto ns = static_cast<std::int64_t>(std::llround(total));
  return negative ? -ns : ns;
}

std::string formatGoDuration(std::int64_t d) {
  if (d == 0) return "0s";
  std::string sign = d < 0 ? "-" : "";
  std::uint64_t u =
      d < 0 ? static_cast<std::uint64_t>(-(d + 1)) + 1 : static_cast<std::uint64_t>(d);
  auto v = static_cast<std::int64_t>(u);
  if (v < kMicrosecond) return sign + std::to_string(v) + "ns";
  if (v < kMillisecond) return sign + withFraction(v, kMicrosecond) + "\xc2\xb5s";
  if (v < kSecond) return sign + withFraction(v, kMillisecond) + "ms";
  std::string text = sign;
  if (v >= kHour) text += std::to_string(v / kHour) + "h";
  // Tests the whole value, not what the hours leave over, so zero minutes still show after hours:
  // 3600 s gives "1h0m0s", and 90 s gives "1m30s".
  if (v >= kMinute) text += std::to_string((v % kHour) / kMinute) + "m";
  text += withFraction(v % kMinute, kSecond) + "s";
  return text;
}

}  // namespace sim
