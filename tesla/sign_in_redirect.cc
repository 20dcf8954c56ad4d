#include "tesla/sign_in_redirect.h"

#include "tesla/internal/tesla_said.h"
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

std::string tokenUrlOfIssuer(std::string_view issuer) {
  constexpr std::string_view kSignInPath = "/oauth2/v3";
  auto parts = splitUrl(issuer);
  auto origin = originOf(issuer);
  if (!parts || !origin) return {};
  std::string_view path = parts->path;
  std::size_t at = path.find(kSignInPath);
  // Only a whole path segment counts: "/oauth2/v3x" is not the sign-in's.
  while (at != std::string_view::npos && at + kSignInPath.size() < path.size() &&
         path[at + kSignInPath.size()] != '/') {
    at = path.find(kSignInPath, at + 1);
  }
  // What comes before it stays (a service mounted under a path, as a simulator's regions are).
  const std::string_view prefix = at == std::string_view::npos ? "" : path.substr(0, at);
  return *origin + std::string(prefix) + std::string(kSignInPath) + "/token";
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
    return base::fail((isCodeWord(error) ? "Tesla answered " + error
                                         : std::string("Tesla answered with an error")) +
                      teslaSaid(at("error_description")));
  }
  if (at("state") != expectedState) {
    return base::fail("the reply's state does not match the request");
  }
  AuthorizationGrant grant;
  grant.code = at("code");
  if (grant.code.empty()) return base::fail("the reply holds no authorization code");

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
