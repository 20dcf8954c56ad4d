#include "tesla/internal/token_request.h"

#include <chrono>
#include <cmath>

#include "base/json_text.h"
#include "tesla/internal/tesla_said.h"
#include "tesla/url.h"

namespace tesla {

namespace {

// OAuth error codes are short words; anything else in `error` is not quoted, since a broken
// server might echo what it was sent.
std::string oauthErrorCode(const nlohmann::json& reply) {
  // requestToken calls this before it knows that the body parsed, so a discarded or non-object
  // document has to end here.
  if (!reply.is_object()) return {};
  const auto it = reply.find("error");
  if (it == reply.end() || !it->is_string()) return {};
  std::string code = it->get<std::string>();
  return isCodeWord(code) ? code : std::string();
}

// A missing field and one of another type both read as empty, so the caller needs a single test.
std::string stringField(const nlohmann::json& reply, const char* key) {
  const auto it = reply.find(key);
  return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

base::Result<AuthToken> requestToken(HttpTransport& transport, const std::string& tokenUrl,
                                     const nlohmann::ordered_json& grant, const Settings& settings,
                                     GrantBody body) {
  HttpRequest request;
  request.method = "POST";
  request.url = tokenUrl;
  request.headers = {{"Accept", "application/json"},
                     {"Content-Type", "application/json"},
                     {"User-Agent", settings.userAgent}};
  request.body = base::jsonText(grant);
  if (body == GrantBody::form) {
    Fields form;
    for (const auto& [key, value] : grant.items()) {
      form.emplace_back(key, value.is_string() ? value.get<std::string>() : value.dump());
    }
    request.headers[1].second = "application/x-www-form-urlencoded";
    request.body = encodeFields(form);
  }
  auto reply = sendBounded(transport, request);
  if (!reply) return base::failWithin("Tesla token request failed: ", reply.error());

  const auto doc = base::parseJson(reply->body);
  if (reply->status != 200) {
    std::string text = "Tesla token request failed: " + statusText(*reply);
    const std::string code = oauthErrorCode(doc);
    if (!code.empty()) text += " (" + code + ")";
    if (doc.is_object()) {
      // A server that echoes the grant must not put its secrets into the text.
      std::vector<std::string> secrets;
      for (const char* key : {"refresh_token", "code", "code_verifier", "client_secret"}) {
        if (const auto it = grant.find(key); it != grant.end() && it->is_string()) {
          secrets.push_back(it->get<std::string>());
        }
      }
      text += teslaSaid(stringField(doc, "error_description"), secrets);
    }
    // A refused grant (a used or revoked refresh token, a wrong client) will not pass later
    // either; a server in trouble may.
    const bool refused = reply->status == 400 || reply->status == 401 || reply->status == 403;
    return base::fail(refused ? base::Cause::linkRefused : base::Cause::unknown, text);
  }
  if (doc.is_discarded() || !doc.is_object()) {
    return base::fail("Tesla token request failed: the reply is not a JSON object");
  }
  AuthToken token;
  token.AccessToken = stringField(doc, "access_token");
  if (token.AccessToken.empty()) {
    return base::fail("Tesla token request failed: the reply holds no access_token");
  }
  token.TokenType = stringField(doc, "token_type");
  token.RefreshToken = stringField(doc, "refresh_token");
  if (const auto it = doc.find("expires_in"); it != doc.end() && it->is_number()) {
    const double seconds = it->get<double>();
    // Beyond a century the number is nonsense; treat it like "no expiry" rather than overflow.
    if (std::isfinite(seconds) && seconds > 0 && seconds < 3.2e9) {
      token.Expiry = base::WallTime::now().plus(
          std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9)));
    }
  }
  return token;
}

nlohmann::ordered_json refreshGrant(const std::string& refreshToken) {
  nlohmann::ordered_json grant;
  grant["grant_type"] = "refresh_token";
  grant["client_id"] = "ownerapi";
  grant["refresh_token"] = refreshToken;
  grant["scope"] = "openid email offline_access";
  return grant;
}

// The verifier must be the one whose challenge went into ownerAuthorizeQuery, and redirectUri the
// same text as there, or the server refuses the exchange.
nlohmann::ordered_json codeGrant(const std::string& code, const std::string& verifier,
                                 const std::string& redirectUri) {
  nlohmann::ordered_json grant;
  grant["grant_type"] = "authorization_code";
  grant["client_id"] = "ownerapi";
  grant["code"] = code;
  grant["code_verifier"] = verifier;
  grant["redirect_uri"] = redirectUri;
  return grant;
}

// The challenge is the SHA-256 of the verifier in base64url, as S256 announces. Values stay
// unescaped here, the form that encodeFields takes.
Fields ownerAuthorizeQuery(const std::string& challenge, const std::string& redirectUri,
                           const std::string& state) {
  return {{"client_id", "ownerapi"},
          {"code_challenge", challenge},
          {"code_challenge_method", "S256"},
          {"redirect_uri", redirectUri},
          {"response_type", "code"},
          {"scope", "openid email offline_access"},
          {"state", state}};
}

}  // namespace tesla
