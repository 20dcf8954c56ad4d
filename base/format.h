#pragma once
// printf-style formatting of the bot's sentences, printing what Go's fmt prints for the verbs the
// sentences use and nothing more.
//
// Verbs: %s (a text or a char), %v and %+v (a value in its plain default form), %f and %.Nf
// (fixed, 6 or N decimals of the exact binary value, exact halves to even; %+.Nf adds a plus sign),
// %% (a percent sign). %v prints a text unchanged, a char as itself, an integer in decimal, a
// boolean as true/false, an Error as its message, and a double in the shortest form that reads
// back as the same value, in exponent form when the decimal exponent is below -4 or at least 6
// (12.5, 250, 1e+06, 1e-05, -0, NaN, +Inf). Mistakes print in Go's manner: a verb without an
// argument as %!v(MISSING) with its own letter, a verb that does not fit its argument (or any
// other verb, such as %d) as %!s(int=5), arguments left over as %!(EXTRA type=value), a format
// ending inside a directive as %!(NOVERB).
#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"

namespace base {

class FormatArg {
 public:
  using Value = std::variant<std::string_view, char, std::int64_t, std::uint64_t, bool, double>;

  FormatArg(std::string_view s) : value_(s) {}
  FormatArg(const std::string& s) : value_(std::string_view(s)) {}
  FormatArg(const char* s) : value_(std::string_view(s)) {}
  FormatArg(const Error& e) : value_(std::string_view(e.message)), isError_(true) {}
  // A char is a character, as in the texts it comes from; signed and unsigned char are numbers.
  FormatArg(char c) : value_(c) {}
  FormatArg(bool b) : value_(b) {}
  FormatArg(double d) : value_(d) {}
  FormatArg(float f) : value_(static_cast<double>(f)) {}
  template <std::signed_integral I>
  FormatArg(I i) : value_(static_cast<std::int64_t>(i)) {}
  template <std::unsigned_integral I>
  requires(!std::same_as<I, bool>) FormatArg(I i) : value_(static_cast<std::uint64_t>(i)) {}

  const Value& value() const { return value_; }
  bool isError() const { return isError_; }

 private:
  Value value_;
  bool isError_ = false;
};

// The arguments are only borrowed: they must outlive the call.
std::string formatArgs(std::string_view fmt, std::span<const FormatArg> args);

template <class... A>
std::string format(std::string_view fmt, const A&... args) {
  const std::array<FormatArg, sizeof...(A)> list{FormatArg(args)...};
  return formatArgs(fmt, list);
}

// The plain default form of one value, as %v prints it.
std::string formatValue(const FormatArg& arg);

}  // namespace base
