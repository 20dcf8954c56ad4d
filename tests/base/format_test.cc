/*
 * Pins down the exact text that formatValue gives for one value and that format gives when it
 * fills verbs such as %v, %s and %.2f from its arguments. The cases sit in tables, one row per
 * input and expected text, and a loop compares them. The tables for numbers call the code inside
 * the loop, while those for sentences and mistakes call format as the table is built and keep the
 * result. Wrong format strings are expected to come back as marked text, so a caller always has
 * something to print.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace base {
namespace {

TEST(FormatValue, DoubleShortestForm) {
  struct Case {
    double value;
    std::string_view text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Shortest form means the fewest digits that read back as the same double. The switch to an
  // exponent is pinned from both sides: 999999 stays plain but 1e6 gives 1e+06, and 0.0001 stays
  // plain but 1e-05 does not. Widening 0.1f to double exposes the float's own error, hence
  // 0.10000000149011612.
  const Case cases[] = {
      {12.5, "12.5"},
      {250, "250"},
      {123456, "123456"},
      {999999, "999999"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {1e-05, "1e-05"},
      {0, "0"},
      {-0.0, "-0"},
      {std::nan(""), "NaN"},
      {inf, "+Inf"},
      {-inf, "-Inf"},
      {245.67, "245.67"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3, "0.3333333333333333"},
      {-72.5, "-72.5"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {100, "100"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatValue(c.value), c.text) << c.text;
    // The plus flag changes nothing for %v: 12.5 stays 12.5, and +Inf carries its sign with or
    // without the flag.
    EXPECT_EQ(format("%+v", c.value), c.text) << c.text;
  }
}

TEST(FormatValue, OtherTypes) {
  EXPECT_EQ(formatValue("text with % and %s"), "text with % and %s");
  EXPECT_EQ(formatValue(std::string("abc")), "abc");
  EXPECT_EQ(formatValue(42), "42");
  EXPECT_EQ(formatValue(-7), "-7");
  // The two extremes need separate signed and unsigned handling, since the largest uint64 does not
  // fit in an int64.
  EXPECT_EQ(formatValue(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(formatValue(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(formatValue(std::size_t{3}), "3");
  EXPECT_EQ(formatValue(true), "true");
  EXPECT_EQ(formatValue(false), "false");
  EXPECT_EQ(formatValue(Error{"vehicle unavailable"}), "vehicle unavailable");
  EXPECT_EQ(formatValue('x'), "x");
  // The expected value is built with a length, because a plain literal would be compared as a C
  // string and end at the zero byte, making it look empty.
  EXPECT_EQ(formatValue('\0'), std::string(1, '\0'));
  // Only a plain char is a character: the other char types are small numbers.
  EXPECT_EQ(formatValue(std::uint8_t{65}), "65");
  EXPECT_EQ(formatValue(static_cast<signed char>(-3)), "-3");
}

TEST(Format, Fixed) {
  struct Case {
    std::string_view fmt;
    double value;
    std::string_view text;
  };
  // Rounding works on the stored binary value, and only an exact half goes to the even digit:
  // 0.125 gives 0.12 and 0.375 gives 0.38. A small negative keeps its sign as -0.00. NaN and the
  // infinities ignore the precision.
  const Case cases[] = {
      {"%.2f", 1.005, "1.00"},  // 1.005 is a little below the half
      {"%.2f", 0.125, "0.12"},  // an exact half goes to the even neighbour
      {"%.2f", 0.375, "0.38"},
      {"%.2f", 72.0, "72.00"},
      {"%.2f", -0.001, "-0.00"},
      {"%.2f", 245.675, "245.68"},
      {"%.0f", 72.5, "72"},
      {"%.0f", 73.5, "74"},
      {"%.0f", 0.5, "0"},
      {"%.0f", 1.5, "2"},
      {"%.0f", -2.5, "-2"},
      {"%.0f", 21.4, "21"},
      {"%.0f", 1e20, "100000000000000000000"},
      {"%.2f", std::nan(""), "NaN"},
      {"%.2f", std::numeric_limits<double>::infinity(), "+Inf"},
      {"%.0f", -std::numeric_limits<double>::infinity(), "-Inf"},
      {"%f", 3.14159265, "3.141593"},
      {"%.1f", 0.05, "0.1"},  // 0.05 is a little above the half
      {"%+.1f", 2.0, "+2.0"},
      {"%+.1f", -2.0, "-2.0"},
      {"%+.2f", std::nan(""), "+NaN"},
      {"%.f", 2.5, "2"},  // a point without digits is precision 0
      {"%.20f", 0.1, "0.10000000000000000555"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format(c.fmt, c.value), c.text) << c.fmt << " of " << c.value;
  }
}

TEST(Format, LongPrecisionIsExact) {
  // 2^-60 has exactly 60 decimals.
  const std::string text = format("%.70f", std::ldexp(1.0, -60));
  // Seventy decimals are asked for, so the 60 real ones are followed by ten zeros.
  EXPECT_EQ(text, "0.0000000000000000008673617379884035472059622406959533691406250000000000");
  // The largest double has 309 integer digits.
  const std::string largest = format("%.100f", std::numeric_limits<double>::max());
  // 309 integer digits, the point and 100 decimals make 410 characters; a fixed buffer sized for
  // ordinary numbers would cut this short.
  EXPECT_EQ(largest.size(), 309u + 1 + 100);
  EXPECT_EQ(largest.substr(0, 17), "17976931348623157");
  EXPECT_EQ(largest.substr(309), "." + std::string(100, '0'));
}

TEST(Format, Sentences) {
  struct Case {
    std::string text;
    std::string_view expected;
  };
  // Percent signs inside an argument are copied as they are and never read as verbs; only the
  // format string itself is scanned.
  const Case cases[] = {
      {format("Contact @dovrek42 for more information with code %+v", "0b3c..."),
       "Contact @dovrek42 for more information with code 0b3c..."},
      {format("%+v: %+v", "t-1", Error{"request failed: 500"}), "t-1: request failed: 500"},
      {format("I will run %+v at %+v", "honk 100% now", "Mar  5 14:07:09"),
       "I will run honk 100% now at Mar  5 14:07:09"},
      {format("!%+v", "%s%d%%"), "!%s%d%%"},
      {format("%s: %s", "Error", "a %v b"), "Error: a %v b"},
      {format("Charge is at %.0f%% and the limit at %v%%", 72.5, 90),
       "Charge is at 72% and the limit at 90%"},
      {format("%v %v %v", true, 12.5, -3), "true 12.5 -3"},
      {format("no verbs at all"), "no verbs at all"},
      {format(""), ""},
      {format("100%%"), "100%"},
      {format("%v items", 5), "5 items"},
      {format("%+v of %+v", -5, std::size_t{7}), "-5 of 7"},  // the plus marks no number for %v
      {format("%+v", 2.5), "2.5"},
      {format("%s", 'x'), "x"},
      {format("%s%v%s", '[', '-', ']'), "[-]"},
      {format("%s", Error{"bad"}), "bad"},
      {format("caf\xc3\xa9 %s", "\xc3\xa9t\xc3\xa9"), "caf\xc3\xa9 \xc3\xa9t\xc3\xa9"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(Format, Mistakes) {
  struct Case {
    std::string text;
    std::string_view expected;
  };
  // A verb without an argument gives MISSING, leftover arguments are listed with their types after
  // EXTRA, and a verb that does not suit its argument shows both. Once NOVERB ends the format, the
  // text after it is dropped and the unused argument is still listed as EXTRA.
  const Case cases[] = {
      {format("%+v"), "%!v(MISSING)"},
      {format("%s"), "%!s(MISSING)"},
      {format("%.2f"), "%!f(MISSING)"},
      {format("%v and %s", 1), "1 and %!s(MISSING)"},
      {format("panic: %+v\n%+v", "boom"), "panic: boom\n%!v(MISSING)"},
      {format("a", "foo"), "a%!(EXTRA string=foo)"},
      {format("%v", 1, "foo", 2.5, true), "1%!(EXTRA string=foo, float64=2.5, bool=true)"},
      {format("100%"), "100%!(NOVERB)"},
      {format("%.2"), "%!(NOVERB)"},
      {format("%+"), "%!(NOVERB)"},
      // A precision past a million ends the format, as in Go.
      {format("%.99999999f and more", 1.0), "%!(NOVERB)%!(EXTRA float64=1)"},
      {format("%s", 5), "%!s(int=5)"},
      {format("%s", std::uint64_t{5}), "%!s(uint=5)"},
      {format("%.2f", "five"), "%!f(string=five)"},
      {format("%.2f", 3), "%!f(int=3)"},
      {format("%.0f", 'x'), "%!f(char=x)"},
      {format("%s", 2.5), "%!s(float64=2.5)"},
      {format("%s", true), "%!s(bool=true)"},
      {format("%f", Error{"bad"}), "%!f(error=bad)"},
      {format("%z", 1), "%!z(int=1)"},
      {format("%\xc3\xa9", 1), "%!\xc3\xa9(int=1)"},
      {format("a", 'x'), "a%!(EXTRA char=x)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

}  // namespace
}  // namespace base
