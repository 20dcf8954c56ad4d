#pragma once
// Linking without a password: a refresh token the user got elsewhere (an authenticator app, or
// `corvane link` on another machine), or a sign-in the user makes in a browser (authorization code
// with PKCE) while the program waits for the address the browser ended on.
#include <string>
#include <string_view>

#include "base/result.h"
#include "tesla/auth_token.h"
#include "tesla/http_transport.h"
#include "tesla/settings.h"

namespace tesla {

// The token a refresh token links to before its first exchange: no access token, so the first
// use renews it. A JWT (eyJ…) names its issuer (Tesla's: "https://auth.tesla.com/oauth2/v3/nts"),
// whose host's /oauth2/v3/token exchanges and renews it (tokenUrlOfIssuer): a Tesla sign-in host
// other than the configured service (auth.tesla.cn) is kept as the token's issuer, and one
// outside Tesla's sign-in is refused. An opaque token (NA_…, EU_…) has no issuer in it and goes to
// the configured service. Only the characters of Tesla's token forms pass. Errors never quote it.
[[nodiscard]] base::Result<AuthToken> tokenFromRefreshToken(std::string_view refreshToken,
                                                            const Endpoints& endpoints);

// One browser sign-in under way.
struct BrowserSignIn {
  std::string url;  // the sign-in page the user opens
  std::string redirectUri;
  std::string state;
  std::string verifier;
};

// The scopes a Fleet app's sign-in asks for: reading, commands and charging, and a refresh token.
inline constexpr std::string_view kFleetScopes =
    "openid offline_access vehicle_device_data vehicle_cmds vehicle_charging_cmds";

// With Fleet mode on, the sign-in is the family's app's (its client id, the scopes above, no
// PKCE): its code needs the app's client secret, so it is exchanged by hand, not here.
[[nodiscard]] base::Result<BrowserSignIn> beginBrowserSignIn(const Endpoints& endpoints,
                                                             const std::string& redirectUri);

// The address the browser ended on (`<redirect_uri>?code=…&state=…&issuer=…`): its state must be
// the sign-in's, its issuer one of Tesla's sign-in hosts; its code is then exchanged as the
// password sign-in's is. Errors never quote the code. Refused in Fleet mode (see above).
[[nodiscard]] base::Result<AuthToken> finishBrowserSignIn(const Endpoints& endpoints,
                                                          const BrowserSignIn& signIn,
                                                          std::string_view redirectedTo,
                                                          HttpTransport& transport,
                                                          const Settings& settings = {});
// The same over libcurl.
[[nodiscard]] base::Result<AuthToken> finishBrowserSignIn(const Endpoints& endpoints,
                                                          const BrowserSignIn& signIn,
                                                          std::string_view redirectedTo,
                                                          const Settings& settings = {});

}  // namespace tesla
