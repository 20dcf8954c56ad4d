// Duration text -> nanoseconds. A parsed duration reads back the same from its plain "<n>ns"
// form, a sign flips it exactly, an added "0s" group changes nothing, and the magnitude stays
// within 2^63-1 ns. Errors quote the text without raw control characters (they go to the log).
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "base/duration.h"
#include "fuzz/check.h"

namespace {

// The text with a sign in front, built piece by piece: "-" + std::string(text) trips a false
// -Wrestrict in GCC 12 at -O3.
std::string withSign(char sign, std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  out += sign;
  out += text;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::asText(data, size);
  const auto parsed = base::parseDuration(text);
  const bool signed_ = !text.empty() && (text[0] == '-' || text[0] == '+');

  if (!parsed) {
    const std::string& message = parsed.error().message;
    fuzz::check(!fuzz::hasControlChar(message), "no control character in an error text");
    fuzz::check(message.starts_with("invalid duration \"") ||
                    message.starts_with("missing unit in duration \"") ||
                    message.starts_with("unknown unit \""),
                "an error says what is wrong");
    if (!signed_) {
      fuzz::check(!base::parseDuration(withSign('-', text)), "a sign does not make it valid");
    }
    return 0;
  }

  const std::int64_t ns = parsed->count();
  fuzz::check(ns != std::numeric_limits<std::int64_t>::min(), "magnitude within 2^63-1");
  const auto plain = base::parseDuration(std::to_string(ns) + "ns");
  fuzz::check(plain && plain->count() == ns, "reads back from <n>ns");
  const auto padded = base::parseDuration(std::string(text) + "0s");
  fuzz::check(padded && padded->count() == ns, "a 0s group adds nothing");
  if (!signed_) {
    const auto negative = base::parseDuration(withSign('-', text));
    fuzz::check(negative && negative->count() == -ns, "a minus sign negates");
    const auto positive = base::parseDuration(withSign('+', text));
    fuzz::check(positive && positive->count() == ns, "a plus sign changes nothing");
  } else if (text[0] == '-') {
    fuzz::check(ns <= 0, "a minus sign gives no positive duration");
  } else {
    fuzz::check(ns >= 0, "a plus sign gives no negative duration");
  }
  return 0;
}
