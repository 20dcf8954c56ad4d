#pragma once
// JSON as the real program reads and writes it. Requests are decoded the way Go's encoding/json
// fills a struct: keys match case-insensitively (an exact match wins), unknown keys are ignored,
// null leaves the zero value, and a value of the wrong JSON type is an error worded like Go's.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace sim {

// Keeps keys in insertion order, so replies and notifications list them as the real program does.
using Json = nlohmann::ordered_json;

// Compact text; invalid UTF-8 is replaced rather than thrown about.
std::string dumpCompact(const Json& value);
std::string dumpIndented(const Json& value, int indent);

// Text as Go's json.Marshal writes it: compact, or indented by four spaces as MarshalIndent and
// the encoder's SetIndent do in the real program. Go escapes <, > and & (and U+2028/2029) inside
// strings; so does the real program's output, so ours does too.
std::string goMarshal(const Json& value);
std::string goMarshalIndent(const Json& value);

// Parses one JSON value; nullopt-like failure carries a short reason.
base::Result<Json> parseJson(std::string_view text);

// The member of `object` for `key` as Go would pick it, or nullptr (also when `object` is no
// object).
const Json* goField(const Json& object, std::string_view key);

// Go's name for a JSON value's type in its unmarshal errors: "string", "number", "object", ...
std::string goTypeName(const Json& value);

// Typed reads of a member. Absent or null gives the zero value; a wrong type gives
// "json: cannot unmarshal <type> into Go struct field <owner>.<key> of type <goType>".
base::Result<std::string> goString(const Json& object, std::string_view key,
                                   std::string_view owner);
base::Result<std::int64_t> goInt(const Json& object, std::string_view key, std::string_view owner);
base::Result<bool> goBool(const Json& object, std::string_view key, std::string_view owner);

}  // namespace sim
