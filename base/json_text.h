#pragma once
// The one way a JSON value becomes text here: compact, with invalid UTF-8 replaced by U+FFFD.
// nlohmann's dump() throws on invalid UTF-8 by default, and the texts we dump carry what others
// sent (chat messages, passwords, server replies): a stray byte must cost a character, never the
// request. Header-only, so base itself needs no JSON library; a target that includes it links
// nlohmann_json itself.
#include <string>

#include <nlohmann/json.hpp>

namespace base {

// For nlohmann::json and nlohmann::ordered_json alike; `indent` as dump() takes it (-1: one line).
template <class Json>
[[nodiscard]] std::string jsonText(const Json& value, int indent = -1) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace base
