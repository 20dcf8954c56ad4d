#pragma once
// Small text codecs of HTTP: percent-encoding, form and query texts, cookies, time stamps.
#include <chrono>
#include <map>
#include <string>
#include <string_view>

namespace sim {

using TextMap = std::map<std::string, std::string>;

// Decodes %XX escapes, and '+' as a blank (form and query texts use it so).
std::string urlDecode(std::string_view text);
// Escapes everything but RFC 3986 unreserved characters.
std::string urlEncode(std::string_view text);
// "a=1&b=two" into a map; a repeated name keeps its last value.
TextMap parseUrlEncoded(std::string_view text);
std::string encodeForm(const TextMap& fields);

// The value of cookie `name` in a Cookie header, or empty.
std::string cookieValue(std::string_view header, std::string_view name);

// "2024-05-01T10:00:00.123Z"
std::string utcTimeText(std::chrono::system_clock::time_point t);
// "Wed, 01 May 2024 10:00:00 GMT" for Expires attributes.
std::string httpDate(std::chrono::system_clock::time_point t);

std::string htmlEscape(std::string_view text);

}  // namespace sim
