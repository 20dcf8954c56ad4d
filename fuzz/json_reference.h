#pragma once
// A second reading of JSON for the Tesla targets: the code under test reads replies with
// nlohmann, these references with simdjson's DOM, so a shared slip of one parser or of one way of
// walking it cannot hide. Where the two parsers may fairly differ the input is "open" and only the
// checks that hold either way are made: a key written twice in one object (nlohmann keeps the
// last, simdjson finds the first), a leading byte order mark (nlohmann skips it), a raw NUL byte,
// and what lies beyond simdjson's limits (an integer beyond 64 bits, nesting beyond 1024). A
// reply nesting deeper than base::kMaxJsonDepth is refused by the client's reading while a record
// reader handed a parsed document still reads it, so such an input is open too.
#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/json_text.h"
#include "fuzz/check.h"

namespace fuzz {

class JsonReference {
 public:
  explicit JsonReference(std::string_view text) : text_(text) {
    if (text.starts_with("\xEF\xBB\xBF") || contains(text, std::string_view("\0", 1)) ||
        jsonDepth(text) > base::kMaxJsonDepth) {
      open = true;
    }
    const auto error = parser_.parse(text_).get(root_);
    isJson = error == simdjson::SUCCESS;
    if (error == simdjson::NUMBER_ERROR || error == simdjson::DEPTH_ERROR) {
      open = true;
    }
  }
  JsonReference(const JsonReference&) = delete;
  JsonReference& operator=(const JsonReference&) = delete;

  // The document; only when isJson.
  simdjson::dom::element root() const { return root_; }

  // The one value of `key` in an object, null included; nothing when `value` is no object or has
  // no such key. A key held twice makes the input open.
  std::optional<simdjson::dom::element> member(simdjson::dom::element value, std::string_view key) {
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
    std::optional<simdjson::dom::element> found;
    for (const auto field : object) {
      if (field.key != key) continue;
      if (found) open = true;
      found = field.value;
    }
    return found;
  }

  bool isJson = false;
  bool open = false;

 private:
  simdjson::padded_string text_;
  simdjson::dom::parser parser_;
  simdjson::dom::element root_;
};

inline bool isNull(simdjson::dom::element value) {
  return value.type() == simdjson::dom::element_type::NULL_VALUE;
}
inline bool isObject(simdjson::dom::element value) {
  return value.type() == simdjson::dom::element_type::OBJECT;
}
inline std::string textOf(simdjson::dom::element value) {
  return std::string(std::string_view(value.get_string().value_unsafe()));
}

}  // namespace fuzz
