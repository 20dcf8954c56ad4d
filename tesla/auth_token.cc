/*
 * Turns an AuthToken into its stored JSON text and back. Encoding uses ordered_json so that keys
 * stay in the order they are added, where the default json type would sort them. Decoding keeps
 * three outcomes apart: an error, a valid null that means no token, and a token whose absent
 * fields stay empty.
 */
#include "tesla/auth_token.h"

#include <nlohmann/json.hpp>

#include "base/json_text.h"

namespace tesla {

std::string encodeAuthToken(const AuthToken& token) {
  nlohmann::ordered_json out;
  out["access_token"] = token.AccessToken;
  if (!token.TokenType.empty()) out["token_type"] = token.TokenType;
  if (!token.RefreshToken.empty()) out["refresh_token"] = token.RefreshToken;
  // Written even for the zero time, unlike the optional keys around it, so the stored form states
  // an expiry in either case.
  out["expiry"] = base::formatRfc3339(token.Expiry);
  if (!token.Issuer.empty()) out["issuer"] = token.Issuer;
  return base::jsonText(out);
}

namespace {

// A string field: absent or null leaves it empty; another type is an error.
base::Result<> readString(const nlohmann::json& object, const char* key, std::string& into) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) return base::fail(std::string("stored token: ") + key + " is not a string");
  into = it->get<std::string>();
  return {};
}

}  // namespace

base::Result<std::optional<AuthToken>> decodeAuthToken(std::string_view json) {
  const auto doc = base::parseJson(json);
  if (doc.is_discarded()) return base::fail("stored token is not valid JSON");
  if (doc.is_null()) return std::optional<AuthToken>();
  if (!doc.is_object()) return base::fail("stored token is not a JSON object");

  AuthToken token;
  // Pointers to the members let one loop read the text fields; the first of a wrong type ends the
  // decoding.
  for (const auto& [key, field] :
       {std::pair{"access_token", &token.AccessToken}, std::pair{"token_type", &token.TokenType},
        std::pair{"refresh_token", &token.RefreshToken}, std::pair{"issuer", &token.Issuer}}) {
    if (auto read = readString(doc, key, *field); !read) return std::unexpected(read.error());
  }
  if (const auto it = doc.find("expiry"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return base::fail("stored token: expiry is not a string");
    auto when = base::parseRfc3339(it->get<std::string>());
    if (!when) return base::fail("stored token: expiry is not an RFC 3339 date-time");
    token.Expiry = *when;
  }
  return std::optional<AuthToken>(std::move(token));
}

}  // namespace tesla
