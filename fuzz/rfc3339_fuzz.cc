// RFC 3339 text -> WallTime. A parsed time matches the C library's calendar (timegm) for the same
// fields, has its nanoseconds in range, reads the same with lower-case 't' and 'z', and formats to
// a text that parses back to the same instant. Errors quote the text without raw control
// characters.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "base/time_text.h"
#include "fuzz/check.h"

namespace {

int digits(std::string_view text, std::size_t pos, std::size_t n) {
  int value = 0;
  for (std::size_t i = pos; i < pos + n; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

// The instant of an accepted text, from its fields and the C library's calendar (timegm), which
// shares nothing with the parser's <chrono> arithmetic.
base::WallTime expectedTime(std::string_view text) {
  std::tm fields{};
  fields.tm_year = digits(text, 0, 4) - 1900;
  fields.tm_mon = digits(text, 5, 2) - 1;
  fields.tm_mday = digits(text, 8, 2);
  fields.tm_hour = digits(text, 11, 2);
  fields.tm_min = digits(text, 14, 2);
  fields.tm_sec = digits(text, 17, 2);
  const std::tm asked = fields;
  std::int64_t seconds = ::timegm(&fields);
  // timegm normalises an impossible date (30 February) into another: a real one comes back as is.
  fuzz::check(fields.tm_mday == asked.tm_mday && fields.tm_mon == asked.tm_mon &&
                  fields.tm_hour == asked.tm_hour && fields.tm_min == asked.tm_min &&
                  fields.tm_sec == asked.tm_sec,
              "only real dates parse");
  std::size_t end = text.size();
  if (text.back() == 'Z' || text.back() == 'z') {
    end -= 1;
  } else {
    end -= 6;
    const std::int64_t offset = (digits(text, end + 1, 2) * 60 + digits(text, end + 4, 2)) * 60;
    seconds += text[end] == '-' ? offset : -offset;
  }
  std::int32_t nanos = 0;
  if (end > 19) {
    std::size_t count = 0;
    for (std::size_t i = 20; i < end; ++i, ++count) nanos = nanos * 10 + (text[i] - '0');
    for (; count < 9; ++count) nanos *= 10;
  }
  return base::WallTime{.seconds = seconds, .nanos = nanos};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::asText(data, size);
  const auto parsed = base::parseRfc3339(text);
  if (!parsed) {
    fuzz::check(!fuzz::hasControlChar(parsed.error().message),
                "no control character in an error text");
    return 0;
  }
  const base::WallTime t = *parsed;
  fuzz::check(t.nanos >= 0 && t.nanos < 1'000'000'000, "nanoseconds in range");
  fuzz::check(t == expectedTime(text), "the instant the calendar gives");

  std::string lower(text);
  for (char& c : lower) {
    if (c == 'T' || c == 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  const auto again = base::parseRfc3339(lower);
  fuzz::check(again && *again == t, "t and z read as T and Z");

  const std::string formatted = base::formatRfc3339(t);
  const auto back = base::parseRfc3339(formatted);
  if (!back || *back != t) std::fprintf(stderr, "formatted: %s\n", formatted.c_str());
  fuzz::check(back && *back == t, "the formatted text parses back to the same instant");
  return 0;
}
