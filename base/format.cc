#include "base/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace base {
namespace {

// One directive after its percent sign: the plus flag and the precision (-1 when none).
struct Directive {
  bool plus = false;
  int precision = -1;
};

std::string_view typeName(const FormatArg& arg) {
  if (arg.isError()) return "error";
  switch (arg.value().index()) {
    case 0:
      return "string";
    case 1:
      return "char";
    case 2:
      return "int";
    case 3:
      return "uint";
    case 4:
      return "bool";
    default:
      return "float64";
  }
}

// The infinities always carry a sign, NaN only with the plus flag; false for a finite value.
bool appendNonFinite(std::string& out, double v, bool plus) {
  if (std::isnan(v)) {
    out += plus ? "+NaN" : "NaN";
    return true;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-Inf" : "+Inf";
    return true;
  }
  return false;
}

// %v: the shortest digits that read back as the same double, in exponent form when the decimal
// exponent is below -4 or at least 6. to_chars writes the exponent as Go does (e+06, e-324).
void appendShortest(std::string& out, double v) {
  if (appendNonFinite(out, v, false)) return;
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view scientific(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e = scientific.find('e');
  int exponent = 0;
  const char* digits = scientific.data() + e + 1;
  if (*digits == '+') ++digits;
  std::from_chars(digits, scientific.data() + scientific.size(), exponent);
  if (exponent < -4 || exponent >= 6) {
    out += scientific;
    return;
  }
  r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

// %.Nf: the exact binary value rounded to N decimals, an exact half to the even neighbour.
void appendFixed(std::string& out, double v, int precision, bool plus) {
  if (appendNonFinite(out, v, plus)) return;
  if (plus && !std::signbit(v)) out += '+';
  // Room for a sign, 309 integer digits, the point and the decimals.
  const std::size_t room = static_cast<std::size_t>(precision) + 320;
  char small[400];
  std::string large;
  char* first = small;
  if (room > sizeof small) {
    large.resize(room);
    first = large.data();
  }
  const auto r = std::to_chars(first, first + room, v, std::chars_format::fixed, precision);
  out.append(first, r.ptr);
}

void appendValue(std::string& out, const FormatArg& arg) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::same_as<T, std::string_view> || std::same_as<T, char>) {
          out += v;
        } else if constexpr (std::same_as<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::same_as<T, double>) {
          appendShortest(out, v);
        } else {
          char buf[24];
          const auto r = std::to_chars(buf, buf + sizeof buf, v);
          out.append(buf, r.ptr);
        }
      },
      arg.value());
}

void appendTyped(std::string& out, const FormatArg& arg) {
  out += typeName(arg);
  out += '=';
  appendValue(out, arg);
}

// Prints one argument for one verb; false when the verb does not fit the argument's type.
bool appendOne(std::string& out, const FormatArg& arg, char verb, const Directive& d) {
  const auto& value = arg.value();
  switch (verb) {
    case 'v':
      appendValue(out, arg);
      return true;
    case 's':
      if (!std::holds_alternative<std::string_view>(value) && !std::holds_alternative<char>(value))
        return false;
      appendValue(out, arg);
      return true;
    case 'f':
      if (const auto* v = std::get_if<double>(&value)) {
        appendFixed(out, *v, d.precision < 0 ? 6 : d.precision, d.plus);
        return true;
      }
      return false;
    default:
      return false;
  }
}

// A precision as Go reads it: digits while the number is at most a million; false past that,
// which ends the format.
bool readPrecision(std::string_view fmt, std::size_t& i, int& n) {
  n = 0;
  for (; i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9'; ++i) {
    if (n > 1'000'000) return false;
    n = n * 10 + (fmt[i] - '0');
  }
  return true;
}

std::size_t utf8Length(unsigned char lead) {
  if (lead >= 0xf0) return 4;
  if (lead >= 0xe0) return 3;
  if (lead >= 0xc0) return 2;
  return 1;
}

}  // namespace

std::string formatArgs(std::string_view fmt, std::span<const FormatArg> args) {
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < fmt.size()) {
    const std::size_t percent = fmt.find('%', i);
    if (percent == std::string_view::npos) {
      out += fmt.substr(i);
      break;
    }
    out += fmt.substr(i, percent - i);
    i = percent + 1;

    Directive d;
    if (i < fmt.size() && fmt[i] == '+') {
      d.plus = true;
      ++i;
    }
    bool verbFollows = i < fmt.size();
    if (verbFollows && fmt[i] == '.') {
      ++i;
      verbFollows = readPrecision(fmt, i, d.precision) && i < fmt.size();
    }
    if (!verbFollows) {
      out += "%!(NOVERB)";
      break;
    }
    const std::size_t verbLength =
        std::min(utf8Length(static_cast<unsigned char>(fmt[i])), fmt.size() - i);
    const std::string_view verbText = fmt.substr(i, verbLength);
    i += verbLength;
    const char verb = verbLength == 1 ? verbText[0] : '\0';

    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += "%!";
      out += verbText;
      out += "(MISSING)";
      continue;
    }
    const FormatArg& arg = args[next++];
    if (!appendOne(out, arg, verb, d)) {
      out += "%!";
      out += verbText;
      out += '(';
      appendTyped(out, arg);
      out += ')';
    }
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      appendTyped(out, args[k]);
    }
    out += ')';
  }
  return out;
}

std::string formatValue(const FormatArg& arg) {
  std::string out;
  appendValue(out, arg);
  return out;
}

}  // namespace base
