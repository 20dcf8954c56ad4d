/*
 * Simulates the OAuth sign-in service: it serves the login and MFA pages, hands out authorization
 * codes and trades codes or refresh tokens for new tokens. getAuthorize opens a session and sets
 * its cookie; postAuthorize and the MFA calls find that session again through sessionOf and move
 * it forward until redirectWithCode swaps it for a code. token then redeems the code, or a refresh
 * token, and appends the new token to the World. Sessions and codes live in lists on SignIn, while
 * accounts, settings and tokens belong to the World. Stale entries leave those lists only when a
 * later request prunes them, so lookups check age themselves.
 */
#include "sim/tesla/sign_in.h"

#include <algorithm>
#include <cctype>

#include "sim/tesla/crypto_text.h"
#include "sim/tesla/login_pages.h"

namespace sim {

namespace {

constexpr const char* kCookieName = "tesla-auth.sid";
constexpr const char* kHtmlType = "text/html; charset=utf-8";
// Bounds both the cookie's Expires and the age sessionOf accepts.
constexpr auto kSessionLife = std::chrono::hours(1);
constexpr auto kCodeLife = std::chrono::minutes(10);

// A region reached on the main address lives under a path prefix; on its own address, at the
// same paths as the default region.
std::string prefixOf(const Exchange& x, const std::string& region) {
  // The default region is the empty string. For region "eu" this gives "/eu" on the main address
  // and "" on the region's own host.
  return region.empty() || x.onRegionHost ? "" : "/" + region;
}

std::string issuerOf(const Exchange& x, const std::string& region) {
  return x.scheme + "://" + x.host + prefixOf(x, region) + "/oauth2/v3";
}

// Where a client of `region` signs in: its own address when it has one.
std::string signInBase(const Exchange& x, const World& w, const std::string& region) {
  // The region's own address wins whatever host the request came in on.
  if (const RegionAddress* r = w.findRegion(region); r != nullptr && !r->url.empty()) {
    return r->url;
  }
  // A default-region account met on another region's host has to go back to the main address; with
  // no mainUrl set, the current host is used instead.
  if (region.empty() && x.onRegionHost && !w.mainUrl.empty()) return w.mainUrl;
  return x.scheme + "://" + x.host + (region.empty() ? "" : "/" + region);
}

std::string param(const TextMap& m, const std::string& key) {
  // A missing parameter and an empty one look the same to callers, which treat both as not given.
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

std::string stringField(const Json& fields, const char* key) {
  // A field of another type, such as the number 5, reads as empty, just like a missing one.
  auto it = fields.find(key);
  return it != fields.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void oauthError(Exchange& x, int status, const std::string& error, const std::string& description) {
  Json body = Json::object();
  body["error"] = error;
  body["error_description"] = description;
  replyJson(x, status, body);
}

void loginRequired(Exchange& x) {
  Json body = Json::object();
  body["error"] = "login_required";
  body["error_description"] = "Login required";
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(x.now.time_since_epoch()).count();
  // The reference is five random hex groups followed by the current time in milliseconds, so it
  // differs from reply to reply.
  body["error_uri"] = "https://auth.tesla.com/error/reference/" + randomHex(4) + "-" +
                      randomHex(2) + "-" + randomHex(2) + "-" + randomHex(2) + "-" + randomHex(6) +
                      "-" + std::to_string(ms);
  replyJson(x, 401, body);
}

// Tokens that look like Tesla's (JWTs), though nothing checks their signature. `issuer` is the
// sign-in's ".../oauth2/v3"; like Tesla's, the tokens name ".../oauth2/v3/nts", an address with
// no token endpoint behind it.
std::string fakeJwt(const std::string& issuer, const std::string& type, TimePoint now,
                    std::int64_t lifetime) {
  // Claims count in whole seconds: with iat 1000 and a lifetime of 28800, exp becomes 29800.
  auto iat = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  Json header = {{"alg", "RS256"}, {"typ", "JWT"}};
  Json payload = Json::object();
  payload["iss"] = issuer + "/nts";
  // Only "access" tokens name the owner API as audience; "refresh" and "id" tokens both name the
  // issuer's token endpoint.
  payload["aud"] = type == "access" ? "https://owner-api.teslamotors.com/" : issuer + "/token";
  payload["sub"] = randomHex(16);
  payload["scp"] = {"openid", "email", "offline_access"};
  payload["iat"] = iat;
  payload["exp"] = iat + lifetime;
  payload["jti"] = randomHex(16);
  // The third part is random text in place of a signature, which keeps the three dotted parts a
  // client may split on.
  return base64Url(header.dump()) + "." + base64Url(payload.dump()) + "." +
         base64Url(randomHex(32));
}

// The region prefix of an opaque refresh token ("NA_", "EU_"), as Tesla has issued them since
// 2024; empty for a JWT or any other form.
std::string opaquePrefix(const std::string& refreshToken) {
  // The size test comes first so the three index reads stay in range, and it demands at least one
  // character after the underscore. "EU_ab" yields "EU_"; "eyJhb" fails because its third
  // character is not an underscore.
  const bool prefixed = refreshToken.size() > 3 && refreshToken[2] == '_' &&
                        std::isupper(static_cast<unsigned char>(refreshToken[0])) != 0 &&
                        std::isupper(static_cast<unsigned char>(refreshToken[1])) != 0;
  return prefixed ? refreshToken.substr(0, 3) : std::string();
}

std::string regionTag(const std::string& region) {
  std::string tag = region.empty() ? "na" : region;
  // The cast matters because toupper is undefined for negative char values. Region "" becomes "NA"
  // and "eu" becomes "EU".
  for (char& c : tag) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return tag;
}

// A refresh renews a token in the form it came in: an opaque one stays opaque, with its region.
Token issueToken(World& w, const std::string& account, const std::string& origin,
                 const std::string& issuer, TimePoint now, const std::string& renewing = "") {
  // Stores the token in the World and returns a copy, so callers hold nothing that points into
  // w.tokens. `renewing` is empty for a fresh sign-in, which therefore gets a JWT refresh token
  // with a 90-day exp; expiresAt follows tokenLifetime alone.
  Token t;
  t.accessToken = fakeJwt(issuer, "access", now, w.tokenLifetime);
  const std::string prefix = opaquePrefix(renewing);
  t.refreshToken =
      prefix.empty() ? fakeJwt(issuer, "refresh", now, 90LL * 24 * 3600) : prefix + randomHex(32);
  t.account = account;
  t.origin = origin;
  t.expiresAt = now + std::chrono::seconds(w.tokenLifetime);
  w.tokens.push_back(t);
  return t;
}

}  // namespace

void SignIn::handle(Exchange& x, World& w, const std::string& region, std::string_view rest) {
  // Path and method must both match exactly, so a GET on "token" gets the same 404 page as an
  // unknown path. `rest` comes without a leading slash.
  const std::string& m = x.req.method;
  if (rest == "authorize" && m == "GET") return getAuthorize(x, w, region);
  if (rest == "authorize" && m == "POST") return postAuthorize(x, w, region);
  if (rest == "authorize/mfa/factors" && m == "GET") return mfaFactors(x, w, region);
  if (rest == "authorize/mfa/verify" && m == "POST") return mfaVerify(x, w, region);
  if (rest == "token" && m == "POST") return token(x, w, region);
  replyText(x, 404, errorPage("Not Found", "Page not found."), kHtmlType);
}

void SignIn::legacyOwnerToken(Exchange& x) {
  // Answers without looking at the request, so every grant sent here is refused alike.
  oauthError(x, 400, "unsupported_grant_type",
             "The authorization grant type is not supported by the authorization server.");
}

Json SignIn::codesJson() const {
  // Used and expired codes are listed too, until redirectWithCode prunes them.
  Json list = Json::array();
  for (const auto& c : codes_) {
    Json j = Json::object();
    j["code"] = c.code;
    j["account"] = c.account;
    j["region"] = c.region;
    j["redirect_uri"] = c.redirectUri;
    j["state"] = c.state;
    j["used"] = c.used;
    list.push_back(std::move(j));
  }
  return list;
}

void SignIn::getAuthorize(Exchange& x, World& w, const std::string& region) {
  const TextMap& q = x.query;
  // Region discovery: an account of another region is sent to that region's service.
  if (std::string hint = param(q, "login_hint"); !hint.empty()) {
    // An unknown hint falls through to the normal login page. This runs before the parameter
    // checks, so the target region's service does the checking.
    if (const Account* a = w.findAccount(hint); a != nullptr && a->region != region) {
      x.res.status = 303;
      // The raw query is passed on unchanged, so the client's state, challenge and redirect_uri
      // survive the hop.
      x.res.set_header("Location",
                       signInBase(x, w, a->region) + "/oauth2/v3/authorize?" + x.rawQuery);
      x.res.set_content("See Other", "text/plain; charset=utf-8");
      return;
    }
  }
  // Bad requests are answered with a page here and not by a redirect, as the redirect_uri may
  // itself be what was refused.
  auto bad = [&](const std::string& message) {
    replyText(x, 400, errorPage("Bad Request", message), kHtmlType);
  };
  // A Fleet app signs its owners in here too; its code goes to Fleet's token host with the app's
  // secret, so PKCE is the app's choice.
  const std::string clientId = param(q, "client_id");
  const bool app = w.fleetProxy.on && clientId == w.fleetProxy.clientId;
  if (clientId != "ownerapi" && !app) return bad("The 'client_id' is not valid.");
  const std::string redirect = param(q, "redirect_uri");
  // Compared as whole strings: a trailing slash or an added query makes it a different address.
  if (std::find(w.redirectUris.begin(), w.redirectUris.end(), redirect) == w.redirectUris.end()) {
    return bad("The 'redirect_uri' supplied is not registered for this 'client_id'.");
  }
  if (param(q, "response_type") != "code") return bad("The 'response_type' must be 'code'.");
  // "ownerapi" must send a challenge; the Fleet app may leave it out, but one that is sent must
  // use S256 in either case.
  const bool challenged = !param(q, "code_challenge").empty();
  if (!challenged && !app) return bad("The 'code_challenge' is missing.");
  if (challenged && param(q, "code_challenge_method") != "S256") {
    return bad("The 'code_challenge_method' must be 'S256'.");
  }
  if (param(q, "state").empty()) return bad("The 'state' is missing.");

  // Strictly older than an hour goes; sessionOf accepts up to and including an hour, so the two
  // tests agree at the boundary.
  std::erase_if(sessions_, [&](const Session& s) { return x.now - s.created > kSessionLife; });
  Session s;
  s.sid = randomAlnum(32);
  s.csrf = randomAlnum(8) + "-" + randomAlnum(27);
  s.transactionId = randomAlnum(8);
  s.region = region;
  // The query is kept whole: postAuthorize compares later requests against it, and
  // redirectWithCode fills the code from it.
  s.query = q;
  s.created = x.now;
  sessions_.push_back(s);

  // "s%3A" is "s:" URL-encoded, the prefix sessionOf looks for after decoding.
  x.res.set_header("Set-Cookie",
                   std::string(kCookieName) + "=s%3A" + s.sid + "." + randomAlnum(20) +
                       "; Path=/; Expires=" + httpDate(x.now + kSessionLife) + "; HttpOnly");
  // The last field is false on the first showing; postAuthorize sets it to true when it shows the
  // form again after a failed sign-in.
  LoginForm form{s.csrf, s.transactionId, param(q, "login_hint"), false};
  replyText(x, 200, loginPage(form), kHtmlType);
}

SignIn::Session* SignIn::sessionOf(Exchange& x, const std::string& region) {
  // Returns a pointer into sessions_, good only until that list next changes. The region must
  // match too, so a session begun for one region is not found under another.
  std::string value = urlDecode(cookieValue(x.req.get_header_value("Cookie"), kCookieName));
  // "s:<sid>.<signature>", as the real cookie is laid out.
  if (!value.starts_with("s:")) return nullptr;
  std::string sid = value.substr(2);
  // Keeps what stands before the dot: "abc.xyz" gives "abc". Without a dot, find returns npos and
  // the whole value stays.
  sid = sid.substr(0, sid.find('.'));
  for (auto& s : sessions_) {
    if (s.sid == sid && s.region == region && x.now - s.created <= kSessionLife) return &s;
  }
  return nullptr;
}

void SignIn::dropSession(const Session& s) {
  // Copied first because `s` normally refers to an element of sessions_, and erase_if moves
  // elements while it compares.
  std::string sid = s.sid;
  std::erase_if(sessions_, [&](const Session& other) { return other.sid == sid; });
}

void SignIn::redirectWithCode(Exchange& x, Session& s, const std::string& region) {
  // Codes stay listed for an hour, six times as long as they can be redeemed, so codesJson still
  // shows spent and lapsed ones for a while.
  std::erase_if(codes_, [&](const Code& c) { return x.now - c.issued > kCodeLife * 6; });
  Code c;
  // Kept with the code because redeemCode only finds it for the same client.
  c.clientId = param(s.query, "client_id");
  // A Fleet app's codes carry their region, as Tesla's do ("NA_…", "EU_…").
  c.code = c.clientId == "ownerapi" ? randomHex(30) : regionTag(region) + "_" + randomHex(30);
  c.account = s.account;
  c.challenge = param(s.query, "code_challenge");
  c.redirectUri = param(s.query, "redirect_uri");
  c.state = param(s.query, "state");
  c.region = region;
  c.issued = x.now;
  codes_.push_back(c);
  std::string location = c.redirectUri +
                         (c.redirectUri.find('?') == std::string::npos ? "?" : "&") +
                         "code=" + c.code + "&state=" + urlEncode(c.state) +
                         "&issuer=" + urlEncode(issuerOf(x, region));
  // Ends the session, so one sign-in yields one code. `s` dangles from here on; the rest uses
  // `location`, which was built beforehand.
  dropSession(s);
  x.res.status = 302;
  x.res.set_header("Location", location);
  x.res.set_content("Found. Redirecting to " + location, "text/plain; charset=utf-8");
}

void SignIn::postAuthorize(Exchange& x, World& w, const std::string& region) {
  // Serves two rounds at the same address: first the credentials, then, for accounts with MFA, a
  // second post once mfaVerify has accepted a passcode.
  Session* s = sessionOf(x, region);
  if (s == nullptr) {
    return replyText(x, 403,
                     errorPage("Forbidden", "The sign-in session is missing or has expired."),
                     kHtmlType);
  }
  // The POST must repeat the values the session began with. Two missing values compare equal, so a
  // Fleet app that sent no code_challenge passes.
  for (const char* key : {"client_id", "code_challenge", "redirect_uri", "state"}) {
    if (param(x.query, key) != param(s->query, key)) {
      return replyText(
          x, 400,
          errorPage("Bad Request",
                    std::string("The '") + key + "' differs from the one the sign-in began with."),
          kHtmlType);
    }
  }
  TextMap form = parseUrlEncoded(x.req.body);
  if (param(form, "transaction_id") != s->transactionId) {
    return replyText(x, 403, errorPage("Forbidden", "Invalid transaction."), kHtmlType);
  }
  // The credentials were accepted in an earlier round, so the answer now depends on mfaVerified.
  // Until that is set, the MFA page comes back with the same token and transaction.
  if (s->awaitingMfa) {
    if (s->mfaVerified) return redirectWithCode(x, *s, region);
    return replyText(x, 200, mfaPage(s->mfaCsrf, s->transactionId, prefixOf(x, region)), kHtmlType);
  }
  if (param(form, "_csrf") != s->csrf) {
    return replyText(x, 403, errorPage("Forbidden", "Invalid CSRF token."), kHtmlType);
  }
  // Checked before the credentials, so an empty form can still be cancelled. Both "" and "0" mean
  // not cancelled.
  if (std::string cancel = param(form, "cancel"); !cancel.empty() && cancel != "0") {
    std::string redirect = param(s->query, "redirect_uri");
    std::string location = redirect + (redirect.find('?') == std::string::npos ? "?" : "&") +
                           "error=login_cancelled&error_description=User%20cancelled%20login" +
                           "&state=" + urlEncode(param(s->query, "state"));
    // Comes after `location` is built, since the state is read from the session being dropped.
    dropSession(*s);
    x.res.status = 302;
    x.res.set_header("Location", location);
    x.res.set_content("Found. Redirecting to " + location, "text/plain; charset=utf-8");
    return;
  }
  const std::string identity = param(form, "identity");
  const Account* a = w.findAccount(identity);
  // An unknown account, one of another region and a wrong password all get the same page, status
  // 200. The session stays, so the next try works with the same _csrf and transaction. The null
  // test must stay first, as the others dereference `a`.
  if (a == nullptr || a->region != region || param(form, "credential") != a->password) {
    LoginForm again{s->csrf, s->transactionId, identity, true};
    return replyText(x, 200, loginPage(again), kHtmlType);
  }
  // Takes the account's own email, not the text typed in; the MFA calls and the code look the
  // account up by it.
  s->account = a->email;
  if (a->factors.empty()) return redirectWithCode(x, *s, region);
  // From here postAuthorize takes its MFA branch, and mfaFactors and mfaVerify accept this
  // transaction.
  s->awaitingMfa = true;
  s->mfaCsrf = randomAlnum(8) + "-" + randomAlnum(27);
  s->challengeId = randomHex(4) + "-" + randomHex(2) + "-" + randomHex(2) + "-" + randomHex(2) +
                   "-" + randomHex(6);
  replyText(x, 200, mfaPage(s->mfaCsrf, s->transactionId, prefixOf(x, region)), kHtmlType);
}

void SignIn::mfaFactors(Exchange& x, World& w, const std::string& region) {
  Session* s = sessionOf(x, region);
  if (s == nullptr) return oauthError(x, 403, "forbidden", "The sign-in session is missing.");
  if (!s->awaitingMfa || param(x.query, "transaction_id") != s->transactionId) {
    return oauthError(x, 400, "invalid_request", "Unknown transaction.");
  }
  const Account* a = w.findAccount(s->account);
  Json data = Json::array();
  // An account removed in mid sign-in gives an empty list. The conditional yields a temporary copy
  // of the factors, which the range-for keeps alive for the whole loop.
  for (const auto& f : a != nullptr ? a->factors : std::vector<MfaFactor>{}) {
    Json j = Json::object();
    j["dispatchRequired"] = false;
    j["id"] = f.id;
    j["name"] = f.name;
    j["factorType"] = "token:software";
    j["factorProvider"] = "TESLA";
    j["securityLevel"] = 1;
    j["activatedAt"] = "2021-02-01T07:27:44.000Z";
    j["updatedAt"] = "2021-02-01T07:27:44.000Z";
    data.push_back(std::move(j));
  }
  replyJson(x, 200, Json{{"data", data}});
}

void SignIn::mfaVerify(Exchange& x, World& w, const std::string& region) {
  Session* s = sessionOf(x, region);
  if (s == nullptr) return oauthError(x, 403, "forbidden", "The sign-in session is missing.");
  Json body = bodyFields(x.req);
  if (body.is_discarded()) return oauthError(x, 400, "invalid_request", "The body is not JSON.");
  if (!s->awaitingMfa || stringField(body, "transaction_id") != s->transactionId) {
    return oauthError(x, 400, "invalid_request", "Unknown transaction.");
  }
  const Account* a = w.findAccount(s->account);
  if (a == nullptr) return oauthError(x, 400, "invalid_request", "Unknown transaction.");
  auto csrf = body.find("_csrf");
  // A missing token is refused only for accounts with mfaRequireCsrf; one that is sent must be a
  // string equal to mfaCsrf for every account.
  if ((csrf == body.end() && a->mfaRequireCsrf) ||
      (csrf != body.end() && (!csrf->is_string() || csrf->get<std::string>() != s->mfaCsrf))) {
    return oauthError(x, 403, "forbidden", "Invalid CSRF token.");
  }
  auto factorId = body.find("factor_id");
  if (factorId == body.end() || !factorId->is_string()) {
    return oauthError(x, 400, "invalid_request", "The 'factor_id' is missing.");
  }
  auto passcode = body.find("passcode");
  // The id and the passcode have to match on the same factor: one factor's passcode sent under
  // another's id stays invalid.
  bool valid = false;
  for (const auto& f : a->factors) {
    // A passcode sent as a number has lost any leading zeros: only a string can match.
    if (f.id == factorId->get<std::string>() && passcode != body.end() && passcode->is_string() &&
        passcode->get<std::string>() == f.passcode) {
      valid = true;
    }
  }
  // Set but never cleared here, so a later wrong passcode does not undo an accepted one. The code
  // itself is issued by the next postAuthorize.
  if (valid) s->mfaVerified = true;
  Json data = Json::object();
  data["id"] = randomHex(4) + "-" + randomHex(2) + "-" + randomHex(2) + "-" + randomHex(2) + "-" +
               randomHex(6);
  data["challengeId"] = s->challengeId;
  data["factorId"] = *factorId;
  // Echoes the passcode in the type it was sent in, or null when absent.
  data["passCode"] = passcode == body.end() ? Json(nullptr) : *passcode;
  data["approved"] = true;
  data["flagged"] = false;
  // Carries the outcome: a wrong passcode still gets status 200 and approved true, so a client has
  // to read this field.
  data["valid"] = valid;
  data["createdAt"] = utcTimeText(x.now);
  data["updatedAt"] = utcTimeText(x.now);
  replyJson(x, 200, Json{{"data", data}});
}

std::expected<SignIn::Redeemed, SignIn::Refusal> SignIn::redeemCode(
    World& w, TimePoint now, const std::optional<std::string>& region, const std::string& clientId,
    const std::string& code, const std::string& verifier, const std::string& redirectUri) {
  auto it = std::find_if(codes_.begin(), codes_.end(),
                         [&](const Code& c) { return c.code == code && c.clientId == clientId; });
  // A code issued at 12:00:00 is still good at 12:10:00 exactly. With no `region` given, a code of
  // any region passes. A refusal here leaves the code as it was, so asking under the wrong region
  // does not use it up.
  if (it == codes_.end() || it->used || now - it->issued > kCodeLife ||
      (region && it->region != *region)) {
    return std::unexpected(
        Refusal{"invalid_grant", "The authorization code is invalid or has expired."});
  }
  // Any attempt uses the code up, so a guessed verifier gets one try only.
  it->used = true;
  // An empty challenge means the client signed in without PKCE, and the verifier is then ignored.
  if (!it->challenge.empty() && s256Challenge(verifier) != it->challenge) {
    return std::unexpected(
        Refusal{"invalid_grant", "The code verifier does not match the code challenge."});
  }
  if (redirectUri != it->redirectUri) {
    return std::unexpected(
        Refusal{"invalid_grant", "The 'redirect_uri' does not match the authorization request."});
  }
  // The account may have been removed between sign-in and redemption.
  if (w.findAccount(it->account) == nullptr) {
    return std::unexpected(Refusal{"invalid_grant", "The account no longer exists."});
  }
  // The state goes back to the caller because token repeats it in its reply.
  return Redeemed{it->account, it->state};
}

void SignIn::token(Exchange& x, World& w, const std::string& region) {
  Json body = bodyFields(x.req);
  if (body.is_discarded())
    return oauthError(x, 400, "invalid_request", "The body is not readable.");
  const std::string grant = stringField(body, "grant_type");
  if (grant != "authorization_code" && grant != "refresh_token") {
    return oauthError(x, 400, "unsupported_grant_type",
                      "The authorization grant type is not supported by the authorization server.");
  }
  // Only the owner client is served, for both grants; it is also the client id passed to
  // redeemCode below.
  if (stringField(body, "client_id") != "ownerapi") {
    return oauthError(x, 401, "invalid_client", "Client authentication failed.");
  }
  if (grant == "refresh_token") {
    const std::string refresh = stringField(body, "refresh_token");
    if (refresh.empty())
      return oauthError(x, 400, "invalid_request", "The 'refresh_token' is missing.");
    Token* old = nullptr;
    // Runs through the whole list, so if two entries shared a refresh token the later one would
    // count.
    for (auto& t : w.tokens) {
      if (t.refreshToken == refresh) old = &t;
    }
    const Account* a = old != nullptr ? w.findAccount(old->account) : nullptr;
    // An unknown token, a removed account and an account marked loginRequired get the same answer.
    // The order matters, as `a` is read only once it is known to exist.
    if (old == nullptr || a == nullptr || a->loginRequired) return loginRequired(x);
    // A spent single-use token: the bare answer Tesla gives since refresh tokens became
    // single-use, without the reference of a sign-in that lapsed.
    if (w.singleUseRefresh && old->refreshUsed) {
      return oauthError(x, 401, "login_required", "Login required");
    }
    // Marked even while singleUseRefresh is off, so tokens already spent are refused if it is
    // switched on later. It also has to precede issueToken, which appends to the list `old` points
    // into.
    old->refreshUsed = true;
    std::string account = a->email;
    // Passing the old token keeps its form: "EU_…" is renewed as another "EU_…", a JWT as a JWT.
    Token t = issueToken(w, account, "refresh_token", issuerOf(x, region), x.now, refresh);
    Json reply = Json::object();
    reply["access_token"] = t.accessToken;
    reply["refresh_token"] = t.refreshToken;
    // Only the refresh reply has an id_token; the code reply below has the state instead.
    reply["id_token"] = fakeJwt(issuerOf(x, region), "id", x.now, w.tokenLifetime);
    reply["expires_in"] = w.tokenLifetime;
    reply["token_type"] = "Bearer";
    return replyJson(x, 200, reply);
  }

  const std::string code = stringField(body, "code");
  const std::string verifier = stringField(body, "code_verifier");
  const std::string redirect = stringField(body, "redirect_uri");
  // The verifier can be demanded outright because getAuthorize gives "ownerapi" no session without
  // a challenge.
  if (code.empty() || verifier.empty() || redirect.empty()) {
    return oauthError(x, 400, "invalid_request",
                      "The 'code', 'code_verifier' and 'redirect_uri' are required.");
  }
  auto redeemed = redeemCode(w, x.now, region, "ownerapi", code, verifier, redirect);
  if (!redeemed) return oauthError(x, 400, redeemed.error().error, redeemed.error().description);
  Token t = issueToken(w, redeemed->account, "authorization_code", issuerOf(x, region), x.now);
  Json reply = Json::object();
  reply["access_token"] = t.accessToken;
  reply["refresh_token"] = t.refreshToken;
  reply["expires_in"] = w.tokenLifetime;
  reply["state"] = redeemed->state;
  reply["token_type"] = "Bearer";
  replyJson(x, 200, reply);
}

}  // namespace sim
