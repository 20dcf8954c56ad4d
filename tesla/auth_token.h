#pragma once
// The OAuth 2.0 token of a linked account, and its stored JSON form:
//   {"access_token":"…","token_type":"…","refresh_token":"…","expiry":"<RFC 3339, local time>"}
// in this key order, token_type and refresh_token only when not empty. The zero time means the
// access token never expires. The form is fixed: tokens stored by earlier versions must decode.
// A token that another region's sign-in service issued also keeps that service, under a fifth key
// "issuer" after the others (e.g. "https://auth.tesla.cn/oauth2/v3"), so that it is renewed
// there; decoders that do not know the key ignore it.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/time_text.h"

namespace tesla {

struct AuthToken {
  std::string AccessToken;
  std::string TokenType;
  std::string RefreshToken;
  base::WallTime Expiry;  // zero: never expires
  std::string Issuer{};   // empty: the configured sign-in service
};

std::string encodeAuthToken(const AuthToken& token);

// JSON null gives no token. Unknown keys are ignored, a missing or null key leaves its field
// empty (a missing expiry: the zero time). Anything else that is not an object of strings with an
// RFC 3339 expiry fails; the error never quotes the text, which holds secrets.
base::Result<std::optional<AuthToken>> decodeAuthToken(std::string_view json);

}  // namespace tesla
