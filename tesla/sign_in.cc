#include "tesla/sign_in.h"

#include "base/json_text.h"
#include "tesla/curl_transport.h"
#include "tesla/html_form.h"
#include "tesla/internal/tesla_said.h"
#include "tesla/internal/token_request.h"
#include "tesla/pkce.h"
#include "tesla/sign_in_redirect.h"
#include "tesla/url.h"

namespace tesla {

namespace {

// What a finished sign-in hands to the client it builds.
struct SignInRun {
  AuthToken token;
  // The endpoint that issued the token; signIn puts it into the client's settings so that renewals
  // go there.
  std::string tokenUrl;
};

constexpr std::string_view kFailed = "Tesla sign-in failed: ";

// Adds the prefix once. Errors from get, post, loginPage and secondFactor already carry it, so run
// passes those on as they are and wraps only errors from other helpers.
std::unexpected<base::Error> failure(std::string_view why) {
  return base::fail(std::string(kFailed) + std::string(why));
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The first field of that name wins. A missing field and an empty one both give an empty string.
std::string fieldValue(const Fields& fields, std::string_view name) {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return {};
}

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// The page after the credentials asks for a passcode when it posts to the verify path.
bool isMfaPage(std::string_view body) {
  return contains(body, "/oauth2/v3/authorize/mfa/verify") || contains(body, "name=\"passcode\"");
}

class Flow {
 public:
  // configured_ is declared before sso_, so it copies the address before the move empties the
  // parameter.
  Flow(HttpTransport& transport, const Settings& settings, std::string sso)
      : transport_(transport), settings_(settings), configured_(sso), sso_(std::move(sso)) {}

  base::Result<SignInRun> run(const std::string& username, const std::string& password,
                              const MfaCallback& mfa) {
    auto pkce = newPkce();
    if (!pkce) return failure(pkce.error().message);
    auto state = randomAlphanumeric(24);
    if (!state) return failure(state.error().message);
    state_ = *state;
    password_ = password;
    Fields query = ownerAuthorizeQuery(pkce->challenge, settings_.redirectUri, state_);
    query.emplace_back("login_hint", username);
    query_ = encodeFields(query);

    // Step 1: the login page, its session cookie and its hidden fields.
    auto page = loginPage();
    if (!page) return std::unexpected(page.error());
    Fields form = parseHiddenInputs(page->body);
    if (form.empty()) return failure("the login page holds no sign-in form");
    const std::string transactionId = fieldValue(form, "transaction_id");
    form.emplace_back("identity", username);
    form.emplace_back("credential", password);

    // Step 2: the credentials, answered by a redirect with the code, the MFA page, or the form
    // again when they are wrong.
    auto reply = post(authorizeUrl(), "application/x-www-form-urlencoded", encodeFields(form));
    if (!reply) return std::unexpected(reply.error());
    if (reply->status == 200 && isMfaPage(reply->body)) {
      auto verified = secondFactor(transactionId, parseHiddenInputs(reply->body), mfa);
      if (!verified) return std::unexpected(verified.error());
      reply = post(authorizeUrl(), "application/x-www-form-urlencoded",
                   encodeFields({{"transaction_id", transactionId}}));
      if (!reply) return std::unexpected(reply.error());
      if (reply->status == 200) {
        return failure("the sign-in did not complete after the passcode" + said(*reply));
      }
    }
    if (reply->status == 200) {
      if (contains(reply->body, "name=\"captcha\"")) {
        return failure("the sign-in page asks for a captcha" + said(*reply));
      }
      return failure("wrong username or password" + said(*reply));
    }
    if (!isRedirect(reply->status) || reply->header("Location").empty()) {
      return failure("the credential post answered " + statusText(*reply) + said(*reply));
    }

    // Step 3: exchange the code, with the verifier that proves this client asked for it.
    auto redirect = readAuthorizationRedirect(reply->header("Location"), state_, sso_);
    if (!redirect) return failure(redirect.error().message);
    auto token =
        requestToken(transport_, redirect->tokenUrl,
                     codeGrant(redirect->code, pkce->verifier, settings_.redirectUri), settings_);
    if (!token) return failure(token.error().message);
    // Renewals must go where the token came from: kept with the token when that is another
    // service than the configured one.
    token->Issuer = issuerToKeep(redirect->tokenUrl, configured_);
    return SignInRun{std::move(*token), std::move(redirect->tokenUrl)};
  }

 private:
  // Built anew on each call because loginPage may change sso_; the query stays the same on every
  // host.
  std::string authorizeUrl() const { return sso_ + "/oauth2/v3/authorize?" + query_; }

  // What the page says to its reader, e.g. why the sign-in failed; never the password.
  std::string said(const HttpResponse& page) const {
    return teslaSaid(pageMessage(page.body), {password_});
  }

  // Step 1. An account of another region is sent to that region's SSO, which then serves every
  // later step.
  base::Result<HttpResponse> loginPage() {
    for (int hop = 0; hop < 4; ++hop) {
      const std::string url = authorizeUrl();
      auto reply = get(url, "text/html");
      if (!reply) return reply;
      if (!isRedirect(reply->status)) {
        if (reply->status != 200) {
          return failure("the login page answered " + statusText(*reply) + said(*reply));
        }
        return reply;
      }
      const std::string location = reply->header("Location");
      if (location.empty()) return failure("the login page answered " + statusText(*reply));
      auto target = resolveUrl(url, location);
      if (!target) return failure(target.error().message);
      if (auto secure = checkSecureUrl(*target); !secure) return failure(secure.error().message);
      // The next steps post the credentials to wherever this leads: only Tesla's own sign-in
      // hosts qualify.
      if (!isSignInHost(*target, configured_)) {
        auto refused = splitUrl(*target);
        return failure("the login page redirects to a host outside Tesla's sign-in: " +
                       (refused ? refused->host : std::string("(unreadable)")));
      }
      // The region's SSO is whatever precedes the authorize path: another host, or a prefix.
      auto origin = originOf(*target);
      auto parts = splitUrl(*target);
      constexpr std::string_view kAuthorize = "/oauth2/v3/authorize";
      if (!origin || !parts || !parts->path.ends_with(kAuthorize)) {
        return failure("the login page redirects to an unexpected address");
      }
      sso_ = *origin + parts->path.substr(0, parts->path.size() - kAuthorize.size());
    }
    return failure("too many redirects from the login page");
  }

  // Lists the account's factors, lets the callback pick one and supply its passcode, then posts
  // both for verification. Success returns no value; it only means that run may go on to ask for
  // the code.
  base::Result<> secondFactor(const std::string& transactionId, const Fields& mfaPage,
                              const MfaCallback& mfa) {
    auto reply = get(
        sso_ + "/oauth2/v3/authorize/mfa/factors?transaction_id=" + escapeQueryValue(transactionId),
        "application/json");
    if (!reply) return std::unexpected(reply.error());
    if (reply->status != 200) {
      return failure("listing the second factors answered " + statusText(*reply));
    }
    const auto doc = base::parseJson(reply->body);
    const auto data = doc.is_object() ? doc.find("data") : doc.end();
    // The object test comes first so that `data` is not dereferenced when the reply is not an
    // object, including when it did not parse.
    if (!doc.is_object() || data == doc.end() || !data->is_array()) {
      return failure("unexpected reply listing the second factors");
    }
    std::vector<MfaDevice> devices;
    for (const auto& entry : *data) {
      // Entries that are not objects are skipped. Missing or mistyped fields become empty strings
      // or keep the defaults of MfaDevice, so one odd entry does not end the sign-in.
      if (!entry.is_object()) continue;
      MfaDevice device;
      device.id = text(entry, "id");
      device.name = text(entry, "name");
      device.factorType = text(entry, "factorType");
      device.factorProvider = text(entry, "factorProvider");
      if (const auto it = entry.find("securityLevel");
          it != entry.end() && it->is_number_integer()) {
        device.securityLevel = it->get<std::int64_t>();
      }
      if (const auto it = entry.find("dispatchRequired"); it != entry.end() && it->is_boolean()) {
        device.dispatchRequired = it->get<bool>();
      }
      devices.push_back(std::move(device));
    }
    if (!mfa) return failure("the account requires a second factor");
    // The callback also sees an empty list. It returns the chosen device and the passcode, and an
    // error from it ends the sign-in.
    auto choice = mfa(devices);
    if (!choice) return failure(choice.error().message);

    nlohmann::ordered_json body;
    body["transaction_id"] = transactionId;
    body["factor_id"] = choice->first.id;
    body["passcode"] = choice->second;
    // The verify step wants the MFA page's own _csrf.
    if (const std::string csrf = fieldValue(mfaPage, "_csrf"); !csrf.empty()) body["_csrf"] = csrf;
    auto verify =
        post(sso_ + "/oauth2/v3/authorize/mfa/verify", "application/json", base::jsonText(body));
    if (!verify) return std::unexpected(verify.error());
    if (verify->status != 200) {
      return failure("the passcode was not accepted (" + statusText(*verify) + ")");
    }
    const auto result = base::parseJson(verify->body);
    const auto verdict = result.is_object() ? result.find("data") : result.end();
    if (!result.is_object() || verdict == result.end() || !verdict->is_object()) {
      return failure("unexpected reply verifying the passcode");
    }
    const auto valid = verdict->find("valid");
    const auto approved = verdict->find("approved");
    // The two flags are read differently: `valid` must be present and true, while `approved`
    // counts only when it is an explicit false. So valid alone passes, and valid with approved
    // false is refused.
    const bool isValid = valid != verdict->end() && valid->is_boolean() && valid->get<bool>();
    const bool refused =
        approved != verdict->end() && approved->is_boolean() && !approved->get<bool>();
    if (!isValid || refused) return failure("the passcode was not accepted");
    return {};
  }

  // Checks the type first because get<std::string> throws on a value that is not a string.
  static std::string text(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
  }

  // Fails only when no usable reply arrived. Any HTTP status is returned for the caller to judge,
  // as the steps accept different ones.
  base::Result<HttpResponse> get(const std::string& url, const char* accept) {
    auto reply = sendBounded(
        transport_, {.method = "GET",
                     .url = url,
                     .headers = {{"Accept", accept}, {"User-Agent", settings_.userAgent}}});
    if (!reply) return failure(reply.error().message);
    return reply;
  }

  base::Result<HttpResponse> post(const std::string& url, const char* contentType,
                                  std::string body) {
    auto reply = sendBounded(transport_, {.method = "POST",
                                          .url = url,
                                          .headers = {{"Accept", "*/*"},
                                                      {"Content-Type", contentType},
                                                      {"User-Agent", settings_.userAgent}},
                                          .body = std::move(body)});
    if (!reply) return failure(reply.error().message);
    return reply;
  }

  HttpTransport& transport_;
  const Settings& settings_;
  std::string configured_;  // the sign-in service the settings name; sso_ may move off it
  std::string sso_;
  std::string query_;
  std::string state_;
  std::string password_;
};

}  // namespace

// Runs the flow and builds the client from its token. `settings` is taken by value because the
// token address is filled in here before the client receives it.
base::Result<TeslaClient> signIn(const Endpoints& endpoints, const std::string& username,
                                 const std::string& password, const MfaCallback& mfa,
                                 Settings settings) {
  if (auto checked = checkEndpoints(endpoints); !checked) return failure(checked.error().message);
  // One handle for the whole flow: the session cookie of the login page must come back with
  // the credentials and the passcode.
  auto transport = makeCurlTransport({.connectTimeout = settings.connectTimeout,
                                      .requestTimeout = settings.requestTimeout,
                                      .keepCookies = true,
                                      .tlsMinimum = settings.tlsMinimum});
  if (!transport) return failure(transport.error().message);
  Flow flow(**transport, settings, withoutTrailingSlash(endpoints.authBase));
  auto run = flow.run(username, password, mfa);
  if (!run) return std::unexpected(run.error());
  // Changed and moved only after run has returned, since the flow reads these settings by
  // reference.
  settings.tokenUrl = std::move(run->tokenUrl);
  return TeslaClient::fromToken(std::move(run->token), endpoints, std::move(settings));
}

}  // namespace tesla
