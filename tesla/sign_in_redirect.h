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
