#pragma once
// The SSO token endpoint, shared by the code exchange of the sign-in and by token renewal.
// Internal to tesla (its grants are JSON): its own sources, its tests and the fuzz targets.
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "tesla/auth_token.h"
#include "tesla/http_transport.h"
#include "tesla/settings.h"

namespace tesla {

// How a grant travels: as a JSON object (the sign-in service's documented form), or as a form
// (application/x-www-form-urlencoded, as Fleet's token host documents its grants).
enum class GrantBody { json, form };

// POSTs the grant to `tokenUrl` and reads
// {"access_token","token_type","refresh_token","expires_in"}; the expiry is now + expires_in (none
// when it is absent or not positive). An empty refresh_token in the reply leaves the token's
// RefreshToken empty; renewal keeps the old one itself. Errors name the status, Tesla's error
// code and its error_description (as teslaSaid quotes it), never a token.
[[nodiscard]] base::Result<AuthToken> requestToken(HttpTransport& transport,
                                                   const std::string& tokenUrl,
                                                   const nlohmann::ordered_json& grant,
                                                   const Settings& settings,
                                                   GrantBody body = GrantBody::json);

// The refresh grant of the SSO.
[[nodiscard]] nlohmann::ordered_json refreshGrant(const std::string& refreshToken);

// The code-exchange grant of the SSO, with the PKCE verifier and the redirect URI the authorize
// step was given.
[[nodiscard]] nlohmann::ordered_json codeGrant(const std::string& code, const std::string& verifier,
                                               const std::string& redirectUri);

// The query of the SSO's authorize step for client "ownerapi", PKCE S256.
[[nodiscard]] Fields ownerAuthorizeQuery(const std::string& challenge,
                                         const std::string& redirectUri, const std::string& state);

}  // namespace tesla
