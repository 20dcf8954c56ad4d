#pragma once
// The one way a JSON value becomes text here: compact, with invalid UTF-8 replaced by U+FFFD.
// nlohmann's dump() throws on invalid UTF-8 by default, and the texts we dump carry what others
// sent (chat messages, passwords, server replies): a stray byte must cost a character, never the
// request. Header-only, so base itself needs no JSON library; a target that includes it links
// nlohmann_json itself.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace base {

// For nlohmann::json and nlohmann::ordered_json alike; `indent` as dump() takes it (-1: one line).
template <class Json>
[[nodiscard]] std::string jsonText(const Json& value, int indent = -1) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// How deep any reply of a peer may nest. Tesla's and Keybase's replies nest a handful of levels.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Whether the arrays and objects of a JSON text nest deeper than `limit`, read from its brackets
// outside strings. For a text that is valid JSON this is its depth exactly.
[[nodiscard]] inline bool nestsDeeperThan(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// The one way a peer's text becomes JSON here: discarded when it is not JSON or nests deeper
// than `maxDepth`. The parser builds every level on the heap, so a few megabytes of "[" would
// otherwise cost a gigabyte.
template <class Json = nlohmann::json>
[[nodiscard]] Json parseJson(std::string_view text, std::size_t maxDepth = kMaxJsonDepth) {
  if (nestsDeeperThan(text, maxDepth)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, false);
}

}  // namespace base
