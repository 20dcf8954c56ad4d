#include "base/format.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace base {
namespace {

// Widths and precisions beyond this are surely mistakes; they would only allocate.
constexpr int kMaxWidth = 1'000'000;

struct Spec {
  bool minus = false;
  bool plus = false;
  bool space = false;
  bool zero = false;
  bool sharp = false;
  int width = -1;
  int precision = -1;
};

std::size_t runeCount(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) {
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++n;
  }
  return n;
}

// Pads to the width: blanks on the left, on the right with '-', or zeros after any sign with '0'.
void pad(std::string& out, std::string_view body, const Spec& spec, bool zeroAllowed) {
  const std::size_t len = runeCount(body);
  if (spec.width < 0 || len >= static_cast<std::size_t>(spec.width)) {
    out += body;
    return;
  }
  const std::size_t fill = static_cast<std::size_t>(spec.width) - len;
  if (spec.minus) {
    out += body;
    out.append(fill, ' ');
  } else if (spec.zero && zeroAllowed) {
    if (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) {
      out += body[0];
      body.remove_prefix(1);
    }
    out.append(fill, '0');
    out += body;
  } else {
    out.append(fill, ' ');
    out += body;
  }
}

std::string_view typeName(const FormatArg& arg) {
  if (arg.isError()) return "error";
  switch (arg.value().index()) {
    case 0:
      return "string";
    case 1:
      return "int";
    case 2:
      return "uint";
    case 3:
      return "bool";
    default:
      return "float64";
  }
}

// --- integers ---

void formatInteger(std::string& out, bool negative, std::uint64_t magnitude, char verb,
                   const Spec& spec) {
  int base = 10;
  bool upper = false;
  switch (verb) {
    case 'x':
      base = 16;
      break;
    case 'X':
      base = 16;
      upper = true;
      break;
    case 'o':
      base = 8;
      break;
    case 'b':
      base = 2;
      break;
    default:
      break;
  }
  char digits[72];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, magnitude, base);
  (void)ec;  // 72 characters hold any 64-bit value in base 2
  std::string_view digitText(digits, static_cast<std::size_t>(end - digits));
  std::string body;
  if (negative) {
    body += '-';
  } else if (spec.plus) {
    body += '+';
  } else if (spec.space) {
    body += ' ';
  }
  if (spec.sharp) {
    if (base == 16) body += upper ? "0X" : "0x";
    if (base == 8) body += '0';
    if (base == 2) body += "0b";
  }
  if (spec.precision >= 0 && digitText.size() < static_cast<std::size_t>(spec.precision)) {
    body.append(static_cast<std::size_t>(spec.precision) - digitText.size(), '0');
  }
  std::size_t start = body.size();
  body += digitText;
  if (upper) {
    for (std::size_t i = start; i < body.size(); ++i) {
      if (body[i] >= 'a' && body[i] <= 'f') body[i] = static_cast<char>(body[i] - 'a' + 'A');
    }
  }
  // An explicit precision turns zero padding off, as in C.
  pad(out, body, spec, spec.precision < 0);
}

// --- floating point ---

// The decimal digits of |v| and the position of the decimal point: |v| = 0.d1d2d3... * 10^point.
struct Digits {
  std::string digits;
  int point = 0;
};

// significant < 0 means the shortest digits that read back as the same double.
Digits decimalDigits(double v, int significant) {
  // Shortest digits fit in 17 places; a long precision needs a buffer of its own.
  char small[64];
  std::string large;
  char* first = small;
  char* last = small + sizeof small;
  if (significant > 40) {
    large.resize(static_cast<std::size_t>(significant) + 32);
    first = large.data();
    last = first + large.size();
  }
  const std::to_chars_result r =
      significant < 0 ? std::to_chars(first, last, std::fabs(v), std::chars_format::scientific)
                      : std::to_chars(first, last, std::fabs(v), std::chars_format::scientific,
                                      significant > 0 ? significant - 1 : 0);
  const std::string_view text(first, static_cast<std::size_t>(r.ptr - first));
  const std::size_t e = text.find('e');
  Digits d;
  for (const char c : text.substr(0, e)) {
    if (c != '.') d.digits += c;
  }
  int exponent = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  d.point = exponent + 1;
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

void appendExponentForm(std::string& body, const Digits& d, int decimals) {
  body += d.digits[0];
  if (decimals > 0) {
    body += '.';
    for (int i = 1; i <= decimals; ++i) {
      body += static_cast<std::size_t>(i) < d.digits.size() ? d.digits[static_cast<std::size_t>(i)]
                                                            : '0';
    }
  }
  const int exponent = d.digits == "0" ? 0 : d.point - 1;
  body += 'e';
  body += exponent < 0 ? '-' : '+';
  const int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude < 10) body += '0';
  body += std::to_string(magnitude);
}

void appendPlainForm(std::string& body, const Digits& d, int decimals) {
  const int n = static_cast<int>(d.digits.size());
  auto digitAt = [&](int i) {
    return i >= 0 && i < n ? d.digits[static_cast<std::size_t>(i)] : '0';
  };
  if (d.point <= 0) {
    body += '0';
  } else {
    for (int i = 0; i < d.point; ++i) body += digitAt(i);
  }
  if (decimals > 0) {
    body += '.';
    for (int i = 0; i < decimals; ++i) body += digitAt(d.point + i);
  }
}

// %g and %v: exponent form when the decimal exponent is below -4 or at least the precision
// (6 for the shortest form).
void appendGeneral(std::string& body, double v, int precision) {
  const bool shortest = precision < 0;
  if (precision == 0) precision = 1;
  const Digits d = decimalDigits(v, shortest ? -1 : precision);
  const int n = static_cast<int>(d.digits.size());
  int limit = shortest ? 6 : precision;
  if (!shortest && precision > n && n >= d.point) limit = n;
  const int exponent = d.digits == "0" ? 0 : d.point - 1;
  if (exponent < -4 || exponent >= limit) {
    appendExponentForm(body, d, n - 1);
  } else {
    appendPlainForm(body, d, n > d.point ? n - d.point : 0);
  }
}

void formatDouble(std::string& out, double v, char verb, const Spec& spec) {
  std::string body;
  if (std::isnan(v)) {
    body = spec.plus ? "+NaN" : spec.space ? " NaN" : "NaN";
    pad(out, body, spec, false);
    return;
  }
  if (std::signbit(v)) {
    body += '-';
  } else if (spec.plus || std::isinf(v)) {
    body += (spec.space && !spec.plus) ? ' ' : '+';
  } else if (spec.space) {
    body += ' ';
  }
  if (std::isinf(v)) {
    body += "Inf";
    pad(out, body, spec, false);
    return;
  }
  const int precision = spec.precision < 0 ? 6 : spec.precision;
  switch (verb) {
    case 'f':
    case 'F':
    case 'e':
    case 'E': {
      // Room for 309 integer digits, the point, the decimals and an exponent.
      const bool fixed = verb == 'f' || verb == 'F';
      char small[400];
      std::string large;
      char* first = small;
      char* last = small + sizeof small;
      if (precision > 60) {
        large.resize(static_cast<std::size_t>(precision) + 330);
        first = large.data();
        last = first + large.size();
      }
      const auto r = std::to_chars(first, last, std::fabs(v),
                                   fixed ? std::chars_format::fixed : std::chars_format::scientific,
                                   precision);
      body.append(first, r.ptr);
      break;
    }
    default:
      appendGeneral(body, v, spec.precision);
      break;
  }
  if (verb == 'E' || verb == 'G') {
    for (char& c : body) {
      if (c == 'e') c = 'E';
    }
  }
  pad(out, body, spec, true);
}

// --- texts ---

void formatQuoted(std::string& out, std::string_view s, const Spec& spec) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string body = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        body += "\\\"";
        break;
      case '\\':
        body += "\\\\";
        break;
      case '\n':
        body += "\\n";
        break;
      case '\t':
        body += "\\t";
        break;
      case '\r':
        body += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          body += "\\x";
          body += kHex[c >> 4];
          body += kHex[c & 0x0f];
        } else {
          body += ch;
        }
    }
  }
  body += '"';
  pad(out, body, spec, false);
}

void formatText(std::string& out, std::string_view s, char verb, const Spec& spec) {
  if (verb == 'q') {
    formatQuoted(out, s, spec);
    return;
  }
  if (verb == 'x' || verb == 'X') {
    const char* hex = verb == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string body;
    for (const char ch : s) {
      const auto c = static_cast<unsigned char>(ch);
      body += hex[c >> 4];
      body += hex[c & 0x0f];
    }
    pad(out, body, spec, true);
    return;
  }
  if (spec.precision >= 0) {
    // The precision cuts the text to that many characters, never inside one.
    std::size_t runes = 0;
    std::size_t i = 0;
    for (; i < s.size(); ++i) {
      if ((static_cast<unsigned char>(s[i]) & 0xc0) != 0x80) {
        if (runes == static_cast<std::size_t>(spec.precision)) break;
        ++runes;
      }
    }
    s = s.substr(0, i);
  }
  pad(out, s, spec, true);
}

void formatDefault(std::string& out, const FormatArg& arg, const Spec& spec);

void formatBadVerb(std::string& out, std::string_view verb, const FormatArg& arg) {
  out += "%!";
  out += verb;
  out += '(';
  out += typeName(arg);
  out += '=';
  formatDefault(out, arg, Spec{});
  out += ')';
}

// Prints one argument for one verb; false when the verb does not fit the argument's type.
bool formatOne(std::string& out, const FormatArg& arg, char verb, const Spec& spec) {
  const auto& value = arg.value();
  if (const auto* s = std::get_if<std::string_view>(&value)) {
    if (verb != 'v' && verb != 's' && verb != 'q' && verb != 'x' && verb != 'X') return false;
    formatText(out, *s, verb, spec);
    return true;
  }
  if (const auto* b = std::get_if<bool>(&value)) {
    if (verb != 'v' && verb != 't') return false;
    pad(out, *b ? "true" : "false", spec, false);
    return true;
  }
  if (const auto* d = std::get_if<double>(&value)) {
    if (std::strchr("vfFeEgG", verb) == nullptr) return false;
    formatDouble(out, *d, verb == 'v' ? 'g' : verb, spec);
    return true;
  }
  if (std::strchr("vdxXob", verb) == nullptr) return false;
  if (const auto* i = std::get_if<std::int64_t>(&value)) {
    const bool negative = *i < 0;
    const std::uint64_t magnitude = negative ? std::uint64_t{0} - static_cast<std::uint64_t>(*i)
                                             : static_cast<std::uint64_t>(*i);
    formatInteger(out, negative, magnitude, verb, spec);
  } else {
    formatInteger(out, false, std::get<std::uint64_t>(value), verb, spec);
  }
  return true;
}

void formatDefault(std::string& out, const FormatArg& arg, const Spec& spec) {
  formatOne(out, arg, 'v', spec);
}

// Reads a width or precision; the index stays on the first character after the digits.
int readNumber(std::string_view fmt, std::size_t& i, bool& tooBig) {
  long long n = 0;
  tooBig = false;
  while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
    n = n * 10 + (fmt[i] - '0');
    if (n > kMaxWidth) tooBig = true, n = kMaxWidth;
    ++i;
  }
  return static_cast<int>(n);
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

    Spec spec;
    for (; i < fmt.size(); ++i) {
      const char c = fmt[i];
      if (c == '-') {
        spec.minus = true;
      } else if (c == '+') {
        spec.plus = true;
      } else if (c == ' ') {
        spec.space = true;
      } else if (c == '0') {
        spec.zero = true;
      } else if (c == '#') {
        spec.sharp = true;
      } else {
        break;
      }
    }
    bool tooBig = false;
    if (i < fmt.size() && fmt[i] >= '1' && fmt[i] <= '9') {
      spec.width = readNumber(fmt, i, tooBig);
      if (tooBig) {
        out += "%!(BADWIDTH)";
        spec.width = -1;
      }
    }
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      spec.precision = readNumber(fmt, i, tooBig);
      if (tooBig) {
        out += "%!(BADPREC)";
        spec.precision = -1;
      }
    }
    if (i >= fmt.size()) {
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
    // %+v and %v print the same for every type we take; the plus only marks numbers for the
    // other verbs.
    if (verb == 'v') spec.plus = false;
    if (verb == '\0' || !formatOne(out, arg, verb, spec)) formatBadVerb(out, verbText, arg);
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += typeName(args[k]);
      out += '=';
      formatDefault(out, args[k], Spec{});
    }
    out += ')';
  }
  return out;
}

std::string formatValue(const FormatArg& arg) {
  std::string out;
  formatDefault(out, arg, Spec{});
  return out;
}

}  // namespace base
