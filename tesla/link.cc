#include "tesla/link.h"

#include <algorithm>

#include "base/json_text.h"
#include "base/text.h"
#include "tesla/curl_transport.h"
#include "tesla/internal/token_chars.h"
#include "tesla/internal/token_request.h"
#include "tesla/pkce.h"
#include "tesla/sign_in_redirect.h"
#include "tesla/url.h"

namespace tesla {

namespace {

// Tesla's refresh tokens are JWTs or a region prefix and letters; a pasted one is never longer.
constexpr std::size_t kMaxRefreshTokenBytes = 8192;

// base64url without padding, as a JWT's parts are; nothing for another alphabet.
std::optional<std::string> decodeBase64Url(std::string_view text) {
  std::string out;
  unsigned bits = 0;
  int held = 0;
  for (const char c : text) {
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    if (c >= '0' && c <= '9') v = c - '0' + 52;
    if (c == '-') v = 62;
    if (c == '_') v = 63;
    // Padding is refused too, since '=' has no value here.
    if (v < 0) return std::nullopt;
    // Each letter adds six bits, and a byte is taken off the top whenever eight are held. For
    // "eyJ" the values 30 and 50 make 1970, and 1970 >> 4 = 123 is '{'; adding 9 yields a double
    // quote. The mask stops old bits piling up, and leftover bits at the end are dropped.
    bits = (bits << 6 | static_cast<unsigned>(v)) & 0xffffff;
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>(bits >> held & 0xff);
    }
  }
  return out;
}

// The `iss` claim of a JWT, unverified (only Tesla can check the signature); empty when the token
// is no JWT or names none.
std::string jwtIssuer(std::string_view token) {
  // "eyJ" is how a JSON object opening with a quoted key looks in base64url, and a signed JWT has
  // three parts, hence two dots.
  if (!token.starts_with("eyJ") || std::ranges::count(token, '.') != 2) return {};
  const std::size_t first = token.find('.');
  const std::size_t second = token.find('.', first + 1);
  const auto payload = decodeBase64Url(token.substr(first + 1, second - first - 1));
  if (!payload) return {};
  const auto claims = base::parseJson(*payload);
  if (!claims.is_object()) return {};
  const auto iss = claims.find("iss");
  return iss != claims.end() && iss->is_string() ? iss->get<std::string>() : std::string();
}

}  // namespace

base::Result<AuthToken> tokenFromRefreshToken(std::string_view refreshToken,
                                              const Endpoints& endpoints) {
  if (refreshToken.empty()) return base::fail("the refresh token is empty");
  if (refreshToken.size() > kMaxRefreshTokenBytes) {
    return base::fail("the refresh token is longer than any Tesla issues");
  }
  if (!std::ranges::all_of(refreshToken, isTokenChar)) {
    return base::fail("the refresh token holds characters no Tesla token has");
  }
  AuthToken token;
  token.RefreshToken = std::string(refreshToken);
  // Fleet tokens are exchanged and renewed at Fleet's token host, whatever issuer they name.
  if (endpoints.fleet.on) return token;
  const std::string issuer = withoutTrailingSlash(jwtIssuer(refreshToken));
  if (issuer.empty()) return token;
  const std::string authBase = withoutTrailingSlash(endpoints.authBase);
  if (!isSignInHost(issuer, authBase)) {
    auto parts = splitUrl(issuer);
    return base::fail(
        "the refresh token names an issuer outside Tesla's sign-in: " +
        (parts && isCodeWord(parts->host) ? parts->host : std::string("(unreadable)")));
  }
  // Tesla's tokens name ".../oauth2/v3/nts" as their issuer; the token endpoint is the host's
  // /oauth2/v3/token, not the issuer's address with "/token" after it.
  token.Issuer = issuerToKeep(tokenUrlOfIssuer(issuer), authBase);
  return token;
}

base::Result<BrowserSignIn> beginBrowserSignIn(const Endpoints& endpoints,
                                               const std::string& redirectUri) {
  if (auto checked = checkEndpoints(endpoints); !checked) return std::unexpected(checked.error());
  // Made before the Fleet branch, so a failure here ends a Fleet sign-in as well, though that one
  // leaves the verifier empty.
  auto pkce = newPkce();
  if (!pkce) return std::unexpected(pkce.error());
  // The state is random for each sign-in and comes back in the redirect, which ties the answer to
  // this attempt.
  auto state = randomAlphanumeric(24);
  if (!state) return std::unexpected(state.error());
  BrowserSignIn s;
  s.redirectUri = redirectUri;
  s.state = std::move(*state);
  if (endpoints.fleet.on) {
    // The family's own app, with the scopes the bot's commands need. Its code is exchanged by
    // hand with the app's secret, so there is no PKCE verifier to carry over.
    s.url = withoutTrailingSlash(endpoints.authBase) + "/oauth2/v3/authorize?" +
            encodeFields({{"response_type", "code"},
                          {"client_id", endpoints.fleet.clientId},
                          {"redirect_uri", redirectUri},
                          {"scope", std::string(kFleetScopes)},
                          {"state", s.state}});
    return s;
  }
  // Only the challenge goes into the URL; the verifier stays in the result until the code is
  // exchanged.
  s.verifier = std::move(pkce->verifier);
  s.url = withoutTrailingSlash(endpoints.authBase) + "/oauth2/v3/authorize?" +
          encodeFields(ownerAuthorizeQuery(pkce->challenge, redirectUri, s.state));
  return s;
}

base::Result<AuthToken> finishBrowserSignIn(const Endpoints& endpoints, const BrowserSignIn& signIn,
                                            std::string_view redirectedTo, HttpTransport& transport,
                                            const Settings& settings) {
  // Refused before the redirect is read or anything is sent, so the code is still unused for the
  // exchange by hand.
  if (endpoints.fleet.on) {
    return base::fail(
        "a Fleet app's code is exchanged with the app's client secret, which the "
        "bot does not hold");
  }
  const std::string authBase = withoutTrailingSlash(endpoints.authBase);
  // Trimmed because a pasted address often brings blanks or a line break with it.
  auto grant = readAuthorizationRedirect(base::trim(redirectedTo), signIn.state, authBase);
  if (!grant) return std::unexpected(grant.error());
  auto token = requestToken(transport, grant->tokenUrl,
                            codeGrant(grant->code, signIn.verifier, signIn.redirectUri), settings);
  if (!token) return std::unexpected(token.error());
  token->Issuer = issuerToKeep(grant->tokenUrl, authBase);
  return token;
}

base::Result<AuthToken> finishBrowserSignIn(const Endpoints& endpoints, const BrowserSignIn& signIn,
                                            std::string_view redirectedTo,
                                            const Settings& settings) {
  if (auto checked = checkEndpoints(endpoints); !checked) return std::unexpected(checked.error());
  // This transport serves the one exchange and is closed on return; the overload above takes the
  // caller's instead.
  auto transport = makeCurlTransport(clientCurlOptions(settings, endpoints));
  if (!transport) return std::unexpected(transport.error());
  return finishBrowserSignIn(endpoints, signIn, redirectedTo, **transport, settings);
}

}  // namespace tesla
