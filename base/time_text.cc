#include "base/time_text.h"

#include <time.h>

#include <array>
#include <cstdio>

#include "base/text.h"

namespace base {
namespace {

namespace chr = std::chrono;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The years RFC 3339 can write: 0000 to 9999.
constexpr chr::sys_days kFirstDay{chr::year{0} / 1 / 1};
// Exclusive bound, so the last second of 9999 still passes.
constexpr chr::sys_days kPastLastDay{chr::year{10000} / 1 / 1};

using Seconds = chr::duration<std::int64_t>;

// Date and time already have the offset applied; it is kept so that formatRfc3339 can print it.
struct Civil {
  chr::year_month_day date;
  chr::hh_mm_ss<Seconds> time{Seconds{0}};
  long offset = 0;  // seconds east of UTC

  int year() const { return static_cast<int>(date.year()); }
  unsigned month() const { return static_cast<unsigned>(date.month()); }  // 1 to 12
  unsigned day() const { return static_cast<unsigned>(date.day()); }
  int hour() const { return static_cast<int>(time.hours().count()); }
  int minute() const { return static_cast<int>(time.minutes().count()); }
  int second() const { return static_cast<int>(time.seconds().count()); }
  const char* monthName() const { return kMonths[month() - 1]; }
};

// <chrono>'s proleptic Gregorian calendar, years -32767 to 32767.
Civil civilFromSeconds(std::int64_t seconds, long offset) {
  // Shifting by the offset first lets plain UTC calendar arithmetic yield local fields.
  const chr::sys_time<Seconds> local{Seconds{seconds + offset}};
  // Floor, not truncation: second 0 at offset -3600 falls on 1969-12-31, which leaves 82800
  // seconds, or 23:00, as the time of day. Truncating would give a negative time on the wrong day.
  const chr::sys_days day = chr::floor<chr::days>(local);
  return Civil{chr::year_month_day{day}, chr::hh_mm_ss<Seconds>{local - day}, offset};
}

// The local zone's offset comes from the C library (TZ and the zone files), the calendar from
// <chrono>, so any year works the same.
Civil localCivil(std::int64_t seconds) {
  const time_t tt = static_cast<time_t>(seconds);
  struct tm tm {};
  // When the C library cannot convert the instant, it is shown in UTC.
  if (localtime_r(&tt, &tm) == nullptr) return civilFromSeconds(seconds, 0);
  return civilFromSeconds(seconds, tm.tm_gmtoff);
}

// Reads exactly n digits at s[pos]; false if any is not a digit.
bool readDigits(std::string_view s, std::size_t pos, std::size_t n, int& value) {
  // Makes the call valid on a text that is too short. After a failure value may hold part of the
  // number, so callers must not use it.
  if (pos + n > s.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// A fraction of a second of `digits` digits as ".ddd", its trailing zeros left out; nothing for
// none.
void appendFraction(std::string& out, int fraction, int digits) {
  if (fraction <= 0) return;
  while (fraction % 10 == 0) {
    fraction /= 10;
    --digits;
  }
  char buf[16];
  const int n = std::snprintf(buf, sizeof buf, ".%0*d", digits, fraction);
  out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

WallTime WallTime::now() {
  return fromSystem(std::chrono::system_clock::now());
}

WallTime WallTime::fromSystem(std::chrono::system_clock::time_point tp) {
  // Floored, so that instants before 1970 have nanoseconds from 0 up.
  const auto ns = chr::duration_cast<chr::nanoseconds>(tp.time_since_epoch());
  // One nanosecond before 1970 becomes second -1 with 999,999,999 nanoseconds.
  const auto whole = chr::floor<Seconds>(ns);
  WallTime t;
  t.seconds = whole.count();
  t.nanos = static_cast<std::int32_t>((ns - whole).count());
  return t;
}

// The system clock counts nanoseconds in 64 bits (years 1678 to 2262); instants outside that
// range, such as the zero time, saturate at its ends.
std::chrono::system_clock::time_point WallTime::toSystem() const {
  using std::chrono::system_clock;
  // The spare second leaves room for adding nanos: 9223372035 seconds and 999,999,999 ns still fit
  // in 64 bits.
  constexpr std::int64_t kLimit = INT64_MAX / kNanosPerSecond - 1;
  if (seconds > kLimit) return system_clock::time_point::max();
  if (seconds < -kLimit) return system_clock::time_point::min();
  const std::chrono::nanoseconds ns(seconds * kNanosPerSecond + nanos);
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(ns));
}

WallTime WallTime::plus(std::chrono::nanoseconds d) const {
  WallTime t;
  const std::int64_t count = d.count();
  t.seconds = seconds + count / kNanosPerSecond;
  // The remainder takes the sign of count, so n lies above -1e9 and below 2e9, and one carry or
  // borrow is enough. Adding -0.5 s to 0.2 s gives n = -300,000,000, which becomes 700,000,000
  // with one second less.
  std::int64_t n = nanos + count % kNanosPerSecond;
  if (n < 0) {
    n += kNanosPerSecond;
    --t.seconds;
  } else if (n >= kNanosPerSecond) {
    n -= kNanosPerSecond;
    ++t.seconds;
  }
  t.nanos = static_cast<std::int32_t>(n);
  return t;
}

std::string logTimeStamp(WallTime t) {
  const Civil c = localCivil(t.seconds);
  const int year2 = ((c.year() % 100) + 100) % 100;
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%02u%s%02d %02d:%02d:%02d", c.day(), c.monthName(), year2,
                        c.hour(), c.minute(), c.second());
  std::string out(buf, static_cast<std::size_t>(n));
  appendFraction(out, t.nanos / 100'000, 4);  // cut, not rounded, to four digits
  return out;
}

std::string dueTimeText(WallTime t) {
  const Civil c = localCivil(t.seconds);
  char buf[32];
  // The day is padded with a space, not a zero, so the columns line up: "Jan  5 07:00:00".
  const int n = std::snprintf(buf, sizeof buf, "%s %2u %02d:%02d:%02d", c.monthName(), c.day(),
                              c.hour(), c.minute(), c.second());
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string formatRfc3339(WallTime t) {
  if (t.isZero()) return "0001-01-01T00:00:00Z";
  Civil c = localCivil(t.seconds);
  // RFC 3339 offsets have whole minutes. Zones whose offset has seconds (local mean time before
  // standard time) print in UTC instead, so the text still names the exact instant.
  // RFC 3339 has no seconds in offsets and only four-digit years: such times print in UTC.
  if (c.offset % 60 != 0 || c.year() < 0 || c.year() > 9999) c = civilFromSeconds(t.seconds, 0);
  char buf[96];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", c.year(), c.month(),
                        c.day(), c.hour(), c.minute(), c.second());
  std::string out(buf, static_cast<std::size_t>(n));
  appendFraction(out, t.nanos, 9);
  if (c.offset == 0) {
    out += 'Z';
  } else {
    const long minutes = (c.offset < 0 ? -c.offset : c.offset) / 60;
    n = std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", c.offset < 0 ? '-' : '+', minutes / 60,
                      minutes % 60);
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<WallTime> parseRfc3339(std::string_view text) {
  const auto bad = [&](std::string_view why) {
    return fail("invalid RFC 3339 time " + quoted(text) + ": " + std::string(why));
  };
  // 2006-01-02T15:04:05[.999999999](Z|+07:00)
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The order matters: the length test comes before any direct index, and 19 characters cover
  // every fixed position up to the seconds.
  if (!readDigits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
      !readDigits(text, 5, 2, month) || text[7] != '-' || !readDigits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != 't') || !readDigits(text, 11, 2, hour) || text[13] != ':' ||
      !readDigits(text, 14, 2, minute) || text[16] != ':' || !readDigits(text, 17, 2, second)) {
    return bad("not in the form 2006-01-02T15:04:05Z");
  }
  const chr::year_month_day date{chr::year{year}, chr::month{static_cast<unsigned>(month)},
                                 chr::day{static_cast<unsigned>(day)}};
  // Tested before the whole date, which is also invalid when only the month is wrong, so the
  // message names the right field. The date test knows month lengths and leap years: 2023-02-29 is
  // refused.
  if (!date.month().ok()) return bad("month out of range");
  if (!date.ok()) return bad("day out of range");
  if (hour > 23) return bad("hour out of range");
  if (minute > 59) return bad("minute out of range");
  // A leap second written as 60 is refused too.
  if (second > 59) return bad("second out of range");

  std::size_t pos = 19;
  std::int32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Nine digits are at most 999,999,999, which fits the 32-bit nanos.
      if (++digits > 9) return bad("more than nine fraction digits");
      nanos = nanos * 10 + (text[pos] - '0');
      ++pos;
    }
    if (digits == 0) return bad("no digits after the decimal point");
    // Scales a short fraction up to nanoseconds: ".25" reads as 25 and seven more zeros make it
    // 250,000,000.
    for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
  }

  long offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int offsetHours = 0, offsetMinutes = 0;
    // The length is tested before the colon is indexed, since the text may end right after the
    // hours.
    if (!readDigits(text, pos + 1, 2, offsetHours) || pos + 3 >= text.size() ||
        text[pos + 3] != ':' || !readDigits(text, pos + 4, 2, offsetMinutes)) {
      return bad("malformed offset");
    }
    if (offsetHours > 23 || offsetMinutes > 59) return bad("offset out of range");
    // For "+05:30" this is 330 minutes, or 19800 seconds.
    offset = (offsetHours * 60L + offsetMinutes) * 60L;
    if (text[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return bad("missing offset");
  }
  if (pos != text.size()) return bad("extra text after the offset");

  WallTime t;
  // East of UTC the local clock is ahead, so the offset is subtracted: 12:00:00+02:00 is 10:00:00
  // UTC.
  const chr::sys_time<Seconds> utc = chr::sys_days{date} + chr::hours{hour} + chr::minutes{minute} +
                                     Seconds{second} - Seconds{offset};
  // An offset can move a time past year 9999 or before year 0, where it could not be written.
  if (utc < kFirstDay || utc >= kPastLastDay) return bad("year out of range");
  t.seconds = utc.time_since_epoch().count();
  t.nanos = nanos;
  return t;
}

}  // namespace base
