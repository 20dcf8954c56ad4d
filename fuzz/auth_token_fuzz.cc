// Stored AuthToken JSON -> AuthToken. A token that decodes must encode to a text that decodes to
// the same fields (that is how it is stored back); JSON null is no token; an error text never
// quotes the stored values, which are secrets.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "fuzz/check.h"
#include "tesla/auth_token.h"

namespace {

using nlohmann::json;

bool sameToken(const tesla::AuthToken& a, const tesla::AuthToken& b) {
  return a.AccessToken == b.AccessToken && a.TokenType == b.TokenType &&
         a.RefreshToken == b.RefreshToken && a.Expiry == b.Expiry;
}

// The stored values are secrets: an error must read the same whatever they hold. Each token
// string in turn is swapped for another and the error compared; so is an expiry that does not
// parse, for another that does not either. (Re-encoding recurses, so only shallow texts.)
void checkNoValueInError(const json& doc, std::string_view text, const std::string& error) {
  if (doc.is_discarded() || !doc.is_object() || fuzz::jsonDepth(text) > 64) return;
  for (const char* key : {"access_token", "token_type", "refresh_token", "expiry"}) {
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) continue;
    const std::string value = it->get<std::string>();
    std::string other = "swapped-" + std::to_string(value.size());
    if (std::string_view(key) == "expiry") {
      if (tesla::decodeAuthToken("{\"expiry\":" + json(value).dump() + "}").has_value()) continue;
      other = "not a time";
    }
    json swapped = doc;
    swapped[key] = other;
    const auto again = tesla::decodeAuthToken(base::jsonText(swapped));
    fuzz::check(!again.has_value() && again.error().message == error,
                "an error reads the same whatever the stored values hold");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::asText(data, size);
  const auto decoded = tesla::decodeAuthToken(text);
  const json doc = json::parse(text, nullptr, false);

  if (!decoded) {
    checkNoValueInError(doc, text, decoded.error().message);
    return 0;
  }

  fuzz::check(!doc.is_discarded() && (doc.is_null() || doc.is_object()),
              "only JSON null or an object decodes");
  if (!decoded->has_value()) {
    fuzz::check(doc.is_null(), "no token only for JSON null");
    return 0;
  }
  const tesla::AuthToken& token = **decoded;
  fuzz::check(token.Expiry.nanos >= 0 && token.Expiry.nanos < 1'000'000'000,
              "expiry nanoseconds in range");

  const std::string stored = tesla::encodeAuthToken(token);
  fuzz::check(stored.starts_with("{\"access_token\":"), "the stored form starts with access_token");
  const auto again = tesla::decodeAuthToken(stored);
  if (!again)
    std::fprintf(stderr, "re-encoded: %s\nerror: %s\n", stored.c_str(),
                 again.error().message.c_str());
  fuzz::check(again.has_value() && again->has_value(), "an encoded token decodes");
  fuzz::check(sameToken(token, **again), "encode then decode keeps every field");
  fuzz::check(tesla::encodeAuthToken(**again) == stored, "encoding is stable");
  return 0;
}
