/*
 * Checks how instants become text and back: the log stamp, the due time shown to people, and RFC
 * 3339 in both directions, along with the arithmetic of WallTime. An instant is a count of seconds
 * since 1970 plus nanoseconds that always count forward. The printing functions follow the
 * process's time zone, so their tests run in a fixture and call useZone before formatting. The
 * parsing and arithmetic tests use plain TEST, as their expected results do not depend on the
 * zone.
 */
#include "base/time_text.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace base {

// Readable failures: the instant in seconds and nanoseconds.
void PrintTo(const WallTime& t, std::ostream* os) {
  *os << t.seconds << "s+" << t.nanos << "ns";
}

namespace {

// Switches the process's time zone for one test and restores it afterwards. A zone file that
// is missing falls back to the equivalent POSIX rule (which lacks history, but covers the
// dates these tests use).
class ZoneTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // Changing TZ alone is not enough: tzset makes the C library read the variable again.
    tzset();
  }

  void useZone(const std::string& name, const std::string& posixRule) {
    if (!saved_ && getenv("TZ") != nullptr) saved_ = std::string(getenv("TZ"));
    // The C library reports no error for a zone it cannot find and quietly works in UTC, so the
    // file is looked for first.
    const bool haveFile = std::filesystem::exists("/usr/share/zoneinfo/" + name);
    setenv("TZ", haveFile ? name.c_str() : posixRule.c_str(), 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// POSIX rules count the offset westwards, so CET-1 means one hour ahead of UTC. M3.5.0 is the last
// Sunday of March, and the /3 moves the October change to three o'clock.
constexpr const char* kBerlinRule = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* kNewYorkRule = "EST5EDT,M3.2.0,M11.1.0";
constexpr const char* kKolkataRule = "IST-5:30";

// Builds an instant from its two parts; nanos is taken as given, with no carry into the seconds.
WallTime at(std::int64_t seconds, std::int32_t nanos = 0) {
  WallTime t;
  t.seconds = seconds;
  t.nanos = nanos;
  return t;
}

// 2021-03-05T14:07:09Z
constexpr std::int64_t kMarch5 = 1614953229;

TEST_F(ZoneTest, LogTimeStamp) {
  useZone("UTC", "UTC0");
  struct Case {
    std::int32_t nanos;
    std::string_view text;
  };
  // The fraction is cut to four digits and then loses its trailing zeros: 120'000'000 ns is .1200
  // and prints as .12, while 50'000 ns is .0000 and prints nothing.
  const Case cases[] = {
      {0, "05Mar21 14:07:09"},
      {120'000'000, "05Mar21 14:07:09.12"},
      {123'456'789, "05Mar21 14:07:09.1234"},  // cut, not rounded
      {999'999'999, "05Mar21 14:07:09.9999"},
      {50'000, "05Mar21 14:07:09"},  // below the fourth digit: no bare point
      {100'000, "05Mar21 14:07:09.0001"},
      {500'000'000, "05Mar21 14:07:09.5"},
      {10'000'000, "05Mar21 14:07:09.01"},
  };
  for (const Case& c : cases) EXPECT_EQ(logTimeStamp(at(kMarch5, c.nanos)), c.text) << c.nanos;
}

TEST_F(ZoneTest, LogTimeStampIsLocal) {
  useZone("Europe/Berlin", kBerlinRule);
  EXPECT_EQ(logTimeStamp(at(kMarch5)), "05Mar21 15:07:09");
  // One hour ahead of UTC moves this instant over midnight, so day, month and year must all come
  // from the local time.
  EXPECT_EQ(logTimeStamp(at(946684799)), "01Jan00 00:59:59");  // 1999-12-31T23:59:59Z
}

TEST_F(ZoneTest, DueTimeText) {
  useZone("UTC", "UTC0");
  struct Case {
    std::int64_t seconds;
    std::string_view text;
  };
  // The day is padded with a blank to two characters, so the text keeps its width: Mar  5 and Mar
  // 15. 2021 has 365 days, so 366 days after March 5 is March 6.
  const Case cases[] = {
      {kMarch5, "Mar  5 14:07:09"},
      {kMarch5 + 10 * 86400, "Mar 15 14:07:09"},
      {1609459199, "Dec 31 23:59:59"},  // 2020-12-31
      {1609459200, "Jan  1 00:00:00"},
      {1582934400, "Feb 29 00:00:00"},             // 2020 leap day
      {kMarch5 + 366 * 86400, "Mar  6 14:07:09"},  // a year on: no year is shown
      {0, "Jan  1 00:00:00"},
      {-1, "Dec 31 23:59:59"},
      {WallTime::kZeroSeconds, "Jan  1 00:00:00"},
  };
  // Each case carries almost a full extra second, which shows that the fraction is dropped and
  // never rounded up.
  for (const Case& c : cases) EXPECT_EQ(dueTimeText(at(c.seconds, 999'999'999)), c.text);
}

TEST_F(ZoneTest, DueTimeTextFollowsDaylightSaving) {
  useZone("America/New_York", kNewYorkRule);
  // Daylight saving began on March 14 in 2021, so 14:07 UTC is 09:07 in New York on March 5 and
  // 10:07 on April 4.
  EXPECT_EQ(dueTimeText(at(kMarch5)), "Mar  5 09:07:09");               // EST
  EXPECT_EQ(dueTimeText(at(kMarch5 + 30 * 86400)), "Apr  4 10:07:09");  // EDT
  useZone("Asia/Kolkata", kKolkataRule);
  EXPECT_EQ(dueTimeText(at(kMarch5)), "Mar  5 19:37:09");
}

TEST_F(ZoneTest, FormatRfc3339) {
  struct Case {
    const char* zone;
    const char* rule;
    std::int64_t seconds;
    std::int32_t nanos;
    std::string_view text;
  };
  // The fraction has up to nine digits without trailing zeros, and none at all for zero nanos.
  // Second -1 with 500'000'000 ns is half a second before 1970, hence 23:59:59.5. The value
  // 1625493600 is 14:00 UTC in July, which brings out the summer offsets.
  const Case cases[] = {
      {"UTC", "UTC0", kMarch5, 0, "2021-03-05T14:07:09Z"},
      {"UTC", "UTC0", kMarch5, 120'000'000, "2021-03-05T14:07:09.12Z"},
      {"UTC", "UTC0", kMarch5, 1, "2021-03-05T14:07:09.000000001Z"},
      {"UTC", "UTC0", kMarch5, 999'999'999, "2021-03-05T14:07:09.999999999Z"},
      {"UTC", "UTC0", 0, 0, "1970-01-01T00:00:00Z"},
      {"UTC", "UTC0", -1, 500'000'000, "1969-12-31T23:59:59.5Z"},
      {"UTC", "UTC0", 253402300799, 0, "9999-12-31T23:59:59Z"},
      {"Europe/Berlin", kBerlinRule, kMarch5, 0, "2021-03-05T15:07:09+01:00"},
      {"Europe/Berlin", kBerlinRule, 1625493600, 0, "2021-07-05T16:00:00+02:00"},
      {"America/New_York", kNewYorkRule, kMarch5, 0, "2021-03-05T09:07:09-05:00"},
      {"America/New_York", kNewYorkRule, 1625493600, 0, "2021-07-05T10:00:00-04:00"},
      {"Asia/Kolkata", kKolkataRule, kMarch5, 0, "2021-03-05T19:37:09+05:30"},
  };
  for (const Case& c : cases) {
    useZone(c.zone, c.rule);
    EXPECT_EQ(formatRfc3339(at(c.seconds, c.nanos)), c.text) << c.zone;
  }
}

TEST_F(ZoneTest, ZeroTimeIsAlwaysUtc) {
  for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York", "Asia/Kolkata"}) {
    useZone(zone, "UTC0");
    // In local time New York would put this instant in the year before year 1, which four digits
    // from 0001 on cannot show; the zero value therefore ignores the zone.
    EXPECT_EQ(formatRfc3339(WallTime{}), "0001-01-01T00:00:00Z") << zone;
  }
}

TEST_F(ZoneTest, OffsetWithSecondsPrintsInUtc) {
  // Before 1893 Berlin kept local mean time, 53 minutes and 28 seconds ahead of UTC.
  if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin")) GTEST_SKIP() << "no tzdata";
  useZone("Europe/Berlin", kBerlinRule);
  const WallTime t = at(-2524521600);  // 1890-01-01T00:00:00Z
  // RFC 3339 offsets hold only hours and minutes, so +00:53:28 cannot be written; UTC keeps the
  // instant exact.
  EXPECT_EQ(formatRfc3339(t), "1890-01-01T00:00:00Z");
  EXPECT_EQ(parseRfc3339(formatRfc3339(t)).value(), t);
}

TEST_F(ZoneTest, RoundTripsThroughText) {
  for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York", "Asia/Kolkata"}) {
    useZone(zone, "UTC0");
    // The instants cover winter and summer, a time before 1970 with 7 ns, the start of 2100 and
    // the zero time, so the offset, the fraction and negative seconds all have to survive.
    for (const WallTime t : {at(kMarch5, 123'456'789), at(1625493600), at(-86400 * 365, 7),
                             at(4102444800, 100), WallTime{}}) {
      const std::string text = formatRfc3339(t);
      const auto back = parseRfc3339(text);
      // Stops here on a parse failure, since the next line reads the value.
      ASSERT_TRUE(back.has_value()) << text << ": " << back.error().message;
      EXPECT_EQ(*back, t) << zone << ' ' << text;
    }
  }
}

TEST(ParseRfc3339, Accepts) {
  struct Case {
    std::string_view text;
    std::int64_t seconds;
    std::int32_t nanos;
  };
  // The offset is subtracted to reach UTC: 13:06:09 on March 6 at +22:59 is 14:07:09 on March 5.
  // Lower-case t and z are accepted. The year 2000 is a leap year because it divides by 400.
  const Case cases[] = {
      {"2021-03-05T14:07:09Z", kMarch5, 0},
      {"2021-03-05t14:07:09z", kMarch5, 0},
      {"2021-03-05T15:07:09+01:00", kMarch5, 0},
      {"2021-03-05T09:07:09-05:00", kMarch5, 0},
      {"2021-03-05T19:37:09+05:30", kMarch5, 0},
      {"2021-03-05T14:07:09+00:00", kMarch5, 0},
      {"2021-03-05T14:07:09-00:00", kMarch5, 0},
      {"2021-03-06T13:06:09+22:59", kMarch5, 0},
      {"2021-03-05T14:07:09.5Z", kMarch5, 500'000'000},
      {"2021-03-05T14:07:09.000000001Z", kMarch5, 1},
      {"2021-03-05T14:07:09.123456789+01:00", kMarch5 - 3600, 123'456'789},
      {"0001-01-01T00:00:00Z", WallTime::kZeroSeconds, 0},
      {"1969-12-31T23:59:59Z", -1, 0},
      {"2020-02-29T00:00:00Z", 1582934400, 0},
      {"2000-02-29T00:00:00Z", 951782400, 0},
  };
  for (const Case& c : cases) {
    const auto t = parseRfc3339(c.text);
    ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error().message;
    EXPECT_EQ(*t, at(c.seconds, c.nanos)) << c.text;
  }
  EXPECT_TRUE(parseRfc3339("0001-01-01T00:00:00Z")->isZero());
}

TEST(ParseRfc3339, Rejects) {
  // Fields need their full width, the offset its colon, and nothing may stand before or after the
  // text. 1900 divides by 100 but not by 400, so it has no February 29. A second of 60 is refused,
  // and so are ten fraction digits.
  const std::string_view cases[] = {
      "",
      "2021-03-05",
      "2021-03-05T14:07:09",
      "2021-03-05 14:07:09Z",
      "2021-03-05T14:07Z",
      "21-03-05T14:07:09Z",
      "2021-3-05T14:07:09Z",
      "2021-13-05T14:07:09Z",
      "2021-00-05T14:07:09Z",
      "2021-02-29T14:07:09Z",
      "1900-02-29T14:07:09Z",
      "2021-04-31T14:07:09Z",
      "2021-03-00T14:07:09Z",
      "2021-03-05T24:00:00Z",
      "2021-03-05T14:60:09Z",
      "2021-03-05T14:07:60Z",
      "2021-03-05T14:07:09.Z",
      "2021-03-05T14:07:09.1234567890Z",
      "2021-03-05T14:07:09+0100",
      "2021-03-05T14:07:09+01",
      "2021-03-05T14:07:09+24:00",
      "2021-03-05T14:07:09+01:60",
      "2021-03-05T14:07:09Z ",
      " 2021-03-05T14:07:09Z",
      "2021-03-05T14:07:09ZZ",
      "2021-03-05T14:07:09UTC",
      "2021-03-05T14:07:09.5",
      "+2021-03-05T14:07:09Z",
  };
  for (const std::string_view text : cases) {
    EXPECT_FALSE(parseRfc3339(text).has_value()) << text;
  }
  const auto bad = parseRfc3339("2021-13-05T14:07:09Z");
  ASSERT_FALSE(bad.has_value());
  // The error must quote the refused text, so that a reader can tell which input was bad.
  EXPECT_NE(bad.error().message.find("\"2021-13-05T14:07:09Z\""), std::string::npos);
}

TEST(WallTime, ArithmeticAndSystemClock) {
  EXPECT_TRUE(WallTime{}.isZero());
  // Second 0 is 1970, an ordinary time; the zero value lies at the start of year 1.
  EXPECT_FALSE(at(0).isZero());
  // Nanos carry into the seconds here and borrow from them on the next line, so they stay within 0
  // to 999'999'999.
  EXPECT_EQ(at(10, 900'000'000).plus(std::chrono::milliseconds(200)), at(11, 100'000'000));
  EXPECT_EQ(at(10, 100'000'000).plus(std::chrono::milliseconds(-200)), at(9, 900'000'000));
  EXPECT_EQ(at(10).plus(std::chrono::hours(-1)), at(10 - 3600));
  EXPECT_EQ(at(0).plus(std::chrono::nanoseconds(-1)), at(-1, 999'999'999));

  const auto tp = std::chrono::system_clock::time_point(std::chrono::nanoseconds(-1'500'000'000));
  // Rounds down, not towards zero: -1.5 s becomes second -2 plus half a second.
  EXPECT_EQ(WallTime::fromSystem(tp), at(-2, 500'000'000));
  EXPECT_EQ(WallTime::fromSystem(tp).toSystem(), tp);
  // Year 1 is further back than a 64-bit count of nanoseconds from 1970 can reach, so the result
  // stops at the earliest time point.
  EXPECT_EQ(WallTime{}.toSystem(), std::chrono::system_clock::time_point::min());

  const WallTime before = WallTime::fromSystem(std::chrono::system_clock::now());
  const WallTime now = WallTime::now();
  EXPECT_LE(before, now);
  EXPECT_LT(now, before.plus(std::chrono::minutes(1)));
}

}  // namespace
}  // namespace base
