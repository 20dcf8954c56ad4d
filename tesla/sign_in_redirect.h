#pragma once
// The redirect that ends the credential step: Location: <redirect_uri>?code=…&state=…&issuer=…
#include <string>
#include <string_view>

#include "base/result.h"

namespace tesla {

struct AuthorizationGrant {
  std::string code;
  std::string tokenUrl;  // where the code is exchanged
};

// Whether `url` lies on one of Tesla's sign-in hosts: the origin of the configured `ssoBase`, or
// one of Tesla's regional sign-in hosts over https. The username, the password, the code and the
// refresh token go nowhere else.
bool isSignInHost(std::string_view url, std::string_view ssoBase);

// The token endpoint of the issuer a token names (its `iss` claim, or the issuer a stored token
// keeps): the issuer's origin and its path up to "/oauth2/v3", then "/oauth2/v3/token". Tesla's
// tokens name ".../oauth2/v3/nts", where no token endpoint answers, and its sign-in redirect
// ".../oauth2/v3": both give the host's /oauth2/v3/token (auth.tesla.cn's for a China token). A
// path without "/oauth2/v3" gives the origin's /oauth2/v3/token; an unreadable issuer, nothing.
std::string tokenUrlOfIssuer(std::string_view issuer);

// What a token got from `tokenUrl` keeps as its issuer, so that it is renewed where it came from:
// the issuer (tokenUrl without "/token") when that is not the configured service's endpoint,
// empty when it is.
std::string issuerToKeep(std::string_view tokenUrl, std::string_view authBase);

// Checks the state against ours and picks the token endpoint: the issuer's when it lies on the
// SSO host in use (or is one of Tesla's SSO hosts over https), the SSO's own when there is none.
// Any other issuer is refused, so the code never travels to a host that merely claims to be one.
base::Result<AuthorizationGrant> readAuthorizationRedirect(std::string_view location,
                                                           std::string_view expectedState,
                                                           const std::string& ssoBase);

}  // namespace tesla
