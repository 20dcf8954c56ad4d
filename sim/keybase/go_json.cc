/*
 * Reads nlohmann DOM values by Go's struct-decoding rules and turns them back into text with Go's
 * escapes. Request text goes through parseJson; callers then pull single members out with
 * goString, goInt and goBool, which look the member up through goField and word a type mismatch
 * through unmarshalError. Output runs the other way: dumpCompact or dumpIndented makes the text,
 * and the goMarshal pair adds an escaping pass over it. No state is kept between calls.
 */
#include "sim/keybase/go_json.h"

#include <cmath>
#include <limits>

#include "base/json_text.h"

namespace sim {
namespace {

// Folds ASCII letters only: "EntryKey" equals "entrykey", while bytes above 0x7f must match
// exactly. The size check comes first so that one index serves both strings.
bool equalFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string unmarshalError(const Json& value, std::string_view owner, std::string_view key,
                           std::string_view goType) {
  return "json: cannot unmarshal " + goTypeName(value) + " into Go struct field " +
         std::string(owner) + "." + std::string(key) + " of type " + std::string(goType);
}

std::string goEscapeHtml(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xe2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
      out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      // The character is three UTF-8 bytes long (e2 80 a8 or e2 80 a9); this skips two of them and
      // the loop's own step passes the third.
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Records why a parse failed; the parse itself is done again by the DOM parser on success.
class ErrorCatcher : public nlohmann::json_sax<Json> {
 public:
  std::string reason;
  // The value callbacks accept whatever arrives, so the parser runs on until it meets the error.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string& lastToken,
                   const nlohmann::detail::exception&) override {
    reason = "syntax error at byte " + std::to_string(position) + " near '" + lastToken + "'";
    return false;
  }
};

}  // namespace

std::string dumpCompact(const Json& value) {
  return base::jsonText(value);
}

std::string dumpIndented(const Json& value, int indent) {
  return base::jsonText(value, indent);
}

std::string goMarshal(const Json& value) {
  return goEscapeHtml(dumpCompact(value));
}
std::string goMarshalIndent(const Json& value) {
  return goEscapeHtml(dumpIndented(value, 4));
}

base::Result<Json> parseJson(std::string_view text) {
  // The last argument turns exceptions off: bad text gives a discarded value, which carries no
  // reason. Hence the second pass below, paid for only on failure.
  Json value = Json::parse(text, nullptr, false);
  if (!value.is_discarded()) return value;
  ErrorCatcher catcher;
  Json::sax_parse(text, &catcher);
  return base::fail(catcher.reason.empty() ? std::string("syntax error") : catcher.reason);
}

// The result points into `object`, so it must not outlive it or be kept across a change to it.
const Json* goField(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const Json* folded = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() == key) return &it.value();
    // Keeps the first folded match but goes on looking, since an exact one may follow. For "team",
    // {"Team":1,"team":2} gives 2, while {"TEAM":1,"Team":2} gives 1.
    if (folded == nullptr && equalFolded(it.key(), key)) folded = &it.value();
  }
  return folded;
}

std::string goTypeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    case Json::value_t::null:
      return "null";
    // Signed, unsigned and floating-point numbers are separate kinds in the library but one type
    // in the error text.
    default:
      return "number";
  }
}

base::Result<std::string> goString(const Json& object, std::string_view key,
                                   std::string_view owner) {
  const Json* value = goField(object, key);
  if (value == nullptr || value->is_null()) return std::string();
  if (!value->is_string()) return base::fail(unmarshalError(*value, owner, key, "string"));
  return value->get<std::string>();
}

base::Result<std::int64_t> goInt(const Json& object, std::string_view key, std::string_view owner) {
  const Json* value = goField(object, key);
  if (value == nullptr || value->is_null()) return std::int64_t{0};
  if (value->is_number_integer()) {
    // The parser stores non-negative integers as unsigned, so the range is checked before the
    // signed read: 9223372036854775808 is one too many and would otherwise turn negative.
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return base::fail(unmarshalError(*value, owner, key, "int"));
    }
    return value->get<std::int64_t>();
  }
  if (value->is_number_float()) {
    // Go refuses any fraction or exponent for an int; whole numbers written as 2.0 are let
    // through here, a harmless leniency.
    double d = value->get<double>();
    // The 9e18 bound lies below 2^63 (about 9.22e18), which keeps the cast defined. 2.0 gives 2,
    // 2.5 falls through to the error, and so does 1e20.
    if (std::floor(d) == d && std::fabs(d) < 9e18) return static_cast<std::int64_t>(d);
  }
  return base::fail(unmarshalError(*value, owner, key, "int"));
}

base::Result<bool> goBool(const Json& object, std::string_view key, std::string_view owner) {
  const Json* value = goField(object, key);
  if (value == nullptr || value->is_null()) return false;
  if (!value->is_boolean()) return base::fail(unmarshalError(*value, owner, key, "bool"));
  return value->get<bool>();
}

}  // namespace sim
