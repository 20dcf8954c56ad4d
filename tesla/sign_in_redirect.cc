/*
 * Decides which hosts may take part in a sign-in, and turns the redirect at its end into a code
 * and a token endpoint. readAuthorizationRedirect checks the error, the state and the code in that
 * order, then has isSignInHost judge a named issuer before a URL is built from it. issuerToKeep
 * goes the other way, from a token URL back to its issuer.
 */
#include "tesla/sign_in_redirect.h"

#include "tesla/url.h"

namespace tesla {

namespace {

bool isTeslaSsoHost(std::string_view host) {
  return host == "auth.tesla.com" || host == "auth.tesla.cn";
}

}  // namespace

bool isSignInHost(std::string_view url, std::string_view ssoBase) {
  auto parts = splitUrl(url);
  auto origin = originOf(url);
  auto ssoOrigin = originOf(ssoBase);
  // A URL or an ssoBase that does not parse counts as no sign-in host; the dereferences below rely
  // on this.
  if (!parts || !origin || !ssoOrigin || !checkSecureUrl(url)) return false;
  // Tesla's own sign-in answers on the default https port only; another port on its host name is
  // not its service.
  return *origin == *ssoOrigin ||
         (parts->scheme == "https" && parts->port.empty() && isTeslaSsoHost(parts->host));
}

std::string issuerToKeep(std::string_view tokenUrl, std::string_view authBase) {
  constexpr std::string_view kTokenPath = "/token";
  // With auth.tesla.com configured, a token URL on auth.tesla.cn ending in /oauth2/v3/token is
  // kept up to /oauth2/v3.
  if (tokenUrl == withoutTrailingSlash(std::string(authBase)) + "/oauth2/v3/token" ||
      !tokenUrl.ends_with(kTokenPath)) {
    return {};
  }
  return std::string(tokenUrl.substr(0, tokenUrl.size() - kTokenPath.size()));
}

base::Result<AuthorizationGrant> readAuthorizationRedirect(std::string_view location,
                                                           std::string_view expectedState,
                                                           const std::string& ssoBase) {
  const auto params = parseQuery(location);
  const auto at = [&](const char* key) {
    const auto it = params.find(key);
    return it == params.end() ? std::string() : it->second;
  };
  if (const std::string error = at("error"); !error.empty()) {
    return base::fail(isCodeWord(error) ? "Tesla answered " + error
                                        : std::string("Tesla answered with an error"));
  }
  if (at("state") != expectedState) {
    return base::fail("the reply's state does not match the request");
  }
  AuthorizationGrant grant;
  grant.code = at("code");
  if (grant.code.empty()) return base::fail("the reply holds no authorization code");

  // A missing issuer and one made of slashes alone both end up empty here and fall back to
  // ssoBase.
  const std::string issuer = withoutTrailingSlash(at("issuer"));
  if (issuer.empty()) {
    grant.tokenUrl = withoutTrailingSlash(ssoBase) + "/oauth2/v3/token";
    return grant;
  }
  if (!isSignInHost(issuer, ssoBase)) return base::fail("the reply names an unexpected issuer");
  grant.tokenUrl = issuer + "/token";
  return grant;
}

}  // namespace tesla
