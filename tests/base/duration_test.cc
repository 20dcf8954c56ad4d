/*
 * Pins down the grammar, range and error texts of parseDuration with tables of cases. Accepts
 * compares exact nanosecond counts, Rejects only asks for a failure, and ErrorNamesTheInput
 * compares whole messages. A change to the parser that shifts rounding, overflow or wording shows
 * up as a failed row, named by its input.
 */
#include "base/duration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace base {
namespace {

using std::chrono::nanoseconds;
// Whole 64-bit counts, so the expected values carry no floating-point rounding.
constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;

TEST(ParseDuration, Accepts) {
  struct Case {
    std::string_view text;
    std::int64_t nanos;
  };
  // The largest value splits up as 2562047 h = 9223369200 s, plus 47 min = 2820 s, plus
  // 16.854775807 s, together 9223372036.854775807 s.
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"0s", 0},
      {"2h3m", 2 * kHour + 3 * kMinute},
      {"1h30m15s", kHour + 30 * kMinute + 15 * kSecond},
      {"1.5h", kHour + 30 * kMinute},
      {".5s", kSecond / 2},
      {"5.s", 5 * kSecond},
      {"1h1h", 2 * kHour},
      {"+5m", 5 * kMinute},
      {"-90s", -90 * kSecond},
      {"-1.5h", -(kHour + 30 * kMinute)},
      {"1ms", 1'000'000},
      {"1us", 1'000},
      {"1\u00b5s", 1'000},  // micro sign
      {"1\u03bcs", 1'000},  // Greek small letter mu
      {"1ns", 1},
      {"1.0000000001s", kSecond},  // the fraction below a nanosecond is cut
      {"0.3333333333h", 1'199'999'999'880},
      {"1.00000000000000000000001h", kHour},  // digits past what fits are ignored
      {"9223372036854775807ns", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775807ns", -std::numeric_limits<std::int64_t>::max()},
      {"2562047h", 2562047 * kHour},
      {"2562047h47m16.854775807s", std::numeric_limits<std::int64_t>::max()},
      {"000001s", kSecond},
  };
  for (const Case& c : cases) {
    const auto d = parseDuration(c.text);
    // ASSERT rather than EXPECT, since the next line dereferences d.
    ASSERT_TRUE(d.has_value()) << c.text << ": " << d.error().message;
    EXPECT_EQ(d->count(), c.nanos) << c.text;
  }
}

TEST(ParseDuration, Rejects) {
  // "0" needs no unit but "00" does. 2562048h is 9223372800 s, past the limit; the ns1ns row
  // overflows only in the sum. The lowest 64-bit value is refused although the type could hold it.
  const std::string_view cases[] = {
      "",
      "1",
      "h",
      ".",
      "1H",
      "1d",
      " 1h",
      "1h ",
      "-",
      "+",
      "1.2.3s",
      ".s",
      "-.s",
      "1h 2m",
      "1hh",
      "s1",
      "++1s",
      "1e3s",
      "1,5h",
      "abc",
      "9223372036854775808ns",
      "-9223372036854775808ns",
      "2562048h",
      "9223372036854775807ns1ns",
      "99999999999999999999s",
      "1\xc2s",
      "00",
  };
  for (const std::string_view text : cases) {
    const auto d = parseDuration(text);
    EXPECT_FALSE(d.has_value()) << '"' << text << "\" gave " << (d ? d->count() : 0);
  }
}

TEST(ParseDuration, ErrorNamesTheInput) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // A unit runs on past its letters, so the blank in "1h " is reported as part of it. Overflow
  // gets the general message, and quotes and control bytes are escaped.
  const Case cases[] = {
      {"", "invalid duration \"\""},
      {"1", "missing unit in duration \"1\""},
      {"1d", "unknown unit \"d\" in duration \"1d\""},
      {"1h ", "unknown unit \"h \" in duration \"1h \""},
      {" 1h", "invalid duration \" 1h\""},
      {"2562048h", "invalid duration \"2562048h\""},
      {"a\"b\n", "invalid duration \"a\\\"b\\x0a\""},
  };
  for (const Case& c : cases) {
    const auto d = parseDuration(c.text);
    ASSERT_FALSE(d.has_value()) << c.text;
    EXPECT_EQ(d.error().message, c.message);
  }
}

}  // namespace
}  // namespace base
