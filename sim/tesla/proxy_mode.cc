/*
 * Answers API calls and token requests under the Fleet rules, with the settings that
 * parseFleetProxy read from the scenario. An API call passes the token, account and registration
 * checks; then a command is either run here, as the signing proxy would send it, or the request
 * goes through the region check and on to the signed-command or owner-API handler. A token request
 * is checked for grant, client and audience, and both grants end in one function that appends the
 * new pair to w.tokens, where later API calls look their bearer token up.
 */
#include "sim/tesla/proxy_mode.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <vector>

#include "sim/tesla/crypto_text.h"
#include "sim/tesla/owner_api.h"
#include "sim/tesla/signed_command.h"
#include "sim/tesla/vehicle_commands.h"

namespace sim {

namespace {

// The codes a scenario may list as registered. Each needs a base in regionalBase:
// registeredAtAudience compares the result with a std::string, and a null pointer there would be
// undefined behaviour.
constexpr const char* kRegions[] = {"na", "eu", "cn"};

// Tesla's regional Fleet bases by region; an account's `region` names its own (empty: na).
const char* regionalBase(std::string_view region) {
  if (region == "eu") return "https://fleet-api.prd.eu.vn.cloud.tesla.com";
  if (region == "cn") return "https://fleet-api.prd.cn.vn.cloud.tesla.cn";
  if (region.empty() || region == "na") return "https://fleet-api.prd.na.vn.cloud.tesla.com";
  // parseAccount accepts any lower-case word as a region, so a name without a base can get here;
  // fleetApi then skips its region check for that account.
  return nullptr;
}

// Whether the app is registered in the region whose base is the audience, where every request
// the proxy sends or forwards arrives.
bool registeredAtAudience(const FleetProxy& p) {
  // No list at all means registered everywhere; a list that is present but empty falls through the
  // loop and means registered nowhere, so API calls with a usable account get 412.
  if (!p.registeredRegions) return true;
  for (const std::string& region : *p.registeredRegions) {
    // An exact text comparison: an audience written with a slash at its end equals none of the
    // bases.
    if (p.audience == regionalBase(region)) return true;
  }
  return false;
}

// `status` and `result` are independent: a refused trunk value goes out as 200 with result false,
// a bad temperature as 400 with result false. The two empty error fields appear only with a false
// result.
void commandReply(Exchange& x, int status, bool result, const std::string& reason) {
  Json body = Json::object();
  body["response"] = {{"result", result}, {"reason", reason}};
  if (!result) {
    body["error"] = "";
    body["error_description"] = "";
  }
  replyJson(x, status, body);
}

// The names the proxy signs; any other is refused before it leaves the proxy.
bool signsCommand(std::string_view name) {
  static const std::set<std::string_view> kSigned = {"honk_horn",
                                                     "flash_lights",
                                                     "door_lock",
                                                     "door_unlock",
                                                     "actuate_trunk",
                                                     "charge_start",
                                                     "charge_stop",
                                                     "auto_conditioning_start",
                                                     "auto_conditioning_stop",
                                                     "set_temps",
                                                     "remote_start_drive",
                                                     "set_charge_limit",
                                                     "charge_max_range",
                                                     "charge_standard",
                                                     "charge_port_door_open",
                                                     "charge_port_door_close"};
  return kSigned.contains(name);
}

// Runs the checks in a fixed order, each with its own error: VIN length, method, command name,
// body, car, online state. A wrong name is therefore reported even when the body is broken or the
// car is unknown. Only then are the parameters adjusted and handed to the same runCommand that the
// owner API uses.
void proxyCommand(Exchange& x, Account& a, std::string_view vin, std::string_view name) {
  if (vin.size() != 17) {
    return apiError(x, 404, "expected 17-character VIN in path (do not user Fleet API ID)");
  }
  if (x.req.method != "POST") return apiError(x, 405, "Method Not Allowed");
  if (!signsCommand(name)) return apiError(x, 400, "invalid_command");
  // JSON only, whatever the Content-Type says; the proxy's own answer to anything else is text.
  Json body = Json::parse(x.req.body, nullptr, false);
  // An empty body does not parse, so a command without parameters still has to send {}. Valid JSON
  // that is not an object, such as [1], is refused too, since the code below reads and adds keys.
  if (body.is_discarded() || !body.is_object()) {
    x.res.status = 400;
    x.res.set_content("error occurred while parsing request parameters", kJsonType);
    return;
  }
  Vehicle* car = nullptr;
  for (auto& v : a.vehicles) {
    if (v.doc.value("vin", "") == vin) car = &v;
  }
  if (car == nullptr) return apiError(x, 404, "not_found");
  settleState(*car, x.now);
  // The same condition gives 408 in the owner API; through the proxy it is a 500 with a different
  // text.
  if (!isOnline(*car)) return apiError(x, 500, "vehicle unavailable: vehicle is offline or asleep");
  keepAwake(*car, x.now);

  if (name == "set_temps") {
    for (const char* key : {"driver_temp", "passenger_temp"}) {
      // {"driver_temp":21} becomes driver 21 and passenger 0. A key that is present but not a
      // number, null included, ends in 400 "invalid driver_temp param" or its passenger
      // counterpart.
      if (!body.contains(key)) {
        body[key] = 0;  // the proxy sends 0 for a missing one
      } else if (!body[key].is_number()) {
        return commandReply(x, 400, false, std::string("invalid ") + key + " param");
      }
    }
  }
  if (name == "actuate_trunk") {
    // The default is put in before `which` is bound, so the check below sees "rear" for a body
    // without the key.
    if (!body.contains("which_trunk")) body["which_trunk"] = "rear";
    const Json& which = body["which_trunk"];
    if (!which.is_string() || (which != "front" && which != "rear")) {
      return commandReply(x, 200, false, "invalid_value");
    }
  }
  // The query is not read for a signed command, and remote start takes no password.
  if (name == "remote_start_drive") body.erase("password");
  auto outcome = runCommand(std::string(name), *car, a, TextMap{}, body, CommandRules{});
  if (!outcome) return apiError(x, 400, "invalid_command");
  commandReply(x, 200, outcome->result, outcome->reason);
}

void fleetApi(Exchange& x, World& w, std::string_view rest) {
  const std::string header = x.req.get_header_value("Authorization");
  // A request without the header gets 403, while a header whose token or account is not found gets
  // 401.
  if (header.empty()) return apiError(x, 403, "client did not provide an OAuth token");
  const Token* t = w.findAccessToken(bearerToken(header), x.now);
  Account* a = t != nullptr ? w.findAccount(t->account) : nullptr;
  if (a == nullptr) return replyJson(x, 401, Json{{"error", "invalid bearer token"}});
  if (a->exceededLimit) return exceededLimit(x);
  if (!registeredAtAudience(w.fleetProxy)) {
    // Tesla's text, bare (no "response"), with the region's base and its slash.
    return replyJson(
        x, 412,
        Json{{"error", "Account " + w.fleetProxy.clientId +
                           " must be registered in the current region " + w.fleetProxy.audience +
                           "/, please see "
                           "https://developer.tesla.com/docs/fleet-api#register"}});
  }

  const auto parts = splitPath(rest);
  // This comes before the region check, so commands taken by the signing proxy do not get the 421
  // below. With signingProxy off, the same path goes on to the region check and then to
  // handleOwnerApi.
  if (w.fleetProxy.signingProxy && parts.size() == 4 && parts[0] == "vehicles" &&
      parts[2] == "command") {
    return proxyCommand(x, *a, parts[1], parts[3]);
  }
  // Everything else is forwarded to the audience's region, which turns away another's accounts.
  const char* home = regionalBase(a->region);
  if (home != nullptr && w.fleetProxy.audience != home) {
    return apiError(x, 421,
                    std::string("user out of region, use base URL: ") + home +
                        ", see https://developer.tesla.com/docs/fleet-api/getting-started/"
                        "base-urls");
  }
  if (parts.size() == 4 && parts[0] == "vehicles" && parts[2] == "data_request") {
    return apiError(x, 404, "not_found");  // Fleet has no data_request
  }
  if (parts.size() == 3 && parts[0] == "vehicles" && parts[2] == "signed_command") {
    for (auto& v : a->vehicles) {
      // The segment is compared as text with the VIN and with id_s, so no number is parsed here.
      if (v.doc.value("vin", "") == parts[1] || v.doc.value("id_s", "") == parts[1]) {
        return handleSignedCommand(x, *a, v);
      }
    }
    return apiError(x, 404, "not_found");
  }
  // Gets the uncut path and looks the token and account up again, which is where Token::refused is
  // applied to these requests.
  handleOwnerApi(x, w, rest);
}

// A missing key and a value of another type both give an empty string, so {"code":5} is treated
// like a body without a code.
std::string stringField(const Json& fields, const char* key) {
  auto it = fields.find(key);
  return it != fields.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void oauthError(Exchange& x, int status, const std::string& error, const std::string& description) {
  replyJson(x, status, Json{{"error", error}, {"error_description", description}});
}

std::string fleetJwt(const World& w, const std::string& type, TimePoint now) {
  const auto iat = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  Json payload = Json::object();
  payload["iss"] = "https://fleet-auth.prd.vn.cloud.tesla.com/oauth2/v3/nts";
  // A braced list of two plain strings becomes a JSON array, so "aud" holds both audiences.
  payload["aud"] = {w.fleetProxy.audience, "https://auth.tesla.com/oauth2/v3/userinfo"};
  payload["typ"] = type;
  payload["iat"] = iat;
  // Whole seconds: with a lifetime of 28800 the token ends eight hours after `iat`.
  payload["exp"] = iat + w.tokenLifetime;
  payload["jti"] = randomHex(16);
  // Header and payload can be decoded, but the third part is random text and not a signature over
  // them. Together with `jti` it makes tokens issued within the same second differ.
  return base64Url(R"({"alg":"RS256","typ":"JWT"})") + "." + base64Url(payload.dump()) + "." +
         base64Url(randomHex(32));
}

// A token pair as Fleet's token host issues it: a JWT for the audience and an opaque refresh token.
void issueFleetToken(Exchange& x, World& w, const std::string& account, const std::string& origin,
                     const std::string& state) {
  Token t;
  t.accessToken = fleetJwt(w, "access", x.now);
  t.refreshToken = "NA_" + randomHex(32);
  t.account = account;
  t.origin = origin;
  t.expiresAt = x.now + std::chrono::seconds(w.tokenLifetime);
  // Copied and not moved, because the reply below still reads `t`.
  w.tokens.push_back(t);
  Json reply = Json::object();
  reply["access_token"] = t.accessToken;
  reply["refresh_token"] = t.refreshToken;
  // The id token is not stored in w.tokens, so it does not serve as a bearer token.
  reply["id_token"] = fleetJwt(w, "id", x.now);
  reply["expires_in"] = w.tokenLifetime;
  if (!state.empty()) reply["state"] = state;
  reply["token_type"] = "Bearer";
  replyJson(x, 200, reply);
}

void refreshGrant(Exchange& x, World& w, const Json& body) {
  const std::string refresh = stringField(body, "refresh_token");
  Token* old = nullptr;
  for (auto& t : w.tokens) {
    // Scenario tokens may have an empty refresh token; without the emptiness test a body lacking
    // the field would match one of them.
    if (!refresh.empty() && t.refreshToken == refresh) old = &t;
  }
  const Account* a = old != nullptr ? w.findAccount(old->account) : nullptr;
  if (old == nullptr || a == nullptr || a->loginRequired || old->refreshUsed) {
    return oauthError(x, 401, "login_required", "Login required");
  }
  // Marked before issueFleetToken appends to w.tokens, since an append can move the stored tokens
  // and leave `old` dangling. A second use of the same refresh token then ends in login_required
  // above.
  old->refreshUsed = true;
  issueFleetToken(x, w, a->email, "refresh_token", "");
}

// The code of the app's sign-in, exchanged with the app's secret (the family does this by hand).
void codeGrant(Exchange& x, World& w, SignIn& signIn, const Json& body) {
  // The secret is asked for in this grant only; a refresh gets by with the client id checked in
  // fleetToken.
  if (stringField(body, "client_secret") != w.fleetProxy.clientSecret) {
    return oauthError(x, 401, "invalid_client", "Client authentication failed.");
  }
  const std::string code = stringField(body, "code");
  const std::string redirect = stringField(body, "redirect_uri");
  if (code.empty() || redirect.empty()) {
    return oauthError(x, 400, "invalid_request", "The 'code' and 'redirect_uri' are required.");
  }
  auto redeemed = signIn.redeemCode(w, x.now, std::nullopt, w.fleetProxy.clientId, code,
                                    stringField(body, "code_verifier"), redirect);
  if (!redeemed) return oauthError(x, 400, redeemed.error().error, redeemed.error().description);
  issueFleetToken(x, w, redeemed->account, "authorization_code", redeemed->state);
}

// Fleet's token host: the app's client id, the audience, and refresh tokens that work once.
void fleetToken(Exchange& x, World& w, SignIn& signIn) {
  const Json body = bodyFields(x.req);
  if (body.is_discarded())
    return oauthError(x, 400, "invalid_request", "The body is not readable.");
  const std::string grant = stringField(body, "grant_type");
  if (grant != "refresh_token" && grant != "authorization_code") {
    return oauthError(x, 400, "unsupported_grant_type",
                      "The authorization grant type is not supported by the authorization server.");
  }
  if (stringField(body, "client_id") != w.fleetProxy.clientId) {
    return oauthError(x, 401, "invalid_client", "Client authentication failed.");
  }
  if (stringField(body, "audience") != w.fleetProxy.audience) {
    return oauthError(x, 400, "invalid_request", "The audience is not valid.");
  }
  if (grant == "refresh_token") return refreshGrant(x, w, body);
  codeGrant(x, w, signIn, body);
}

}  // namespace

base::Result<FleetProxy> parseFleetProxy(const Json& root) {
  FleetProxy p;
  const auto it = root.find("fleet_proxy");
  if (it == root.end()) return p;
  if (!it->is_object()) return base::fail("the scenario: \"fleet_proxy\" must be an object");
  // The object's presence is the switch: even an empty {} turns the mode on, with the default
  // client and audience of FleetProxy.
  p.on = true;
  for (const auto& [key, value] : it->items()) {
    if (key == "registered_regions") {
      if (!value.is_array()) {
        return base::fail("the scenario: \"fleet_proxy\".registered_regions must be a list");
      }
      // Creates the list before any region is read, so that [] stays distinct from an absent key.
      p.registeredRegions.emplace();
      for (const auto& region : value) {
        if (!region.is_string() ||
            std::ranges::find(kRegions, region.get<std::string>()) == std::end(kRegions)) {
          return base::fail(
              "the scenario: \"fleet_proxy\".registered_regions holds na, eu or cn only");
        }
        p.registeredRegions->push_back(region.get<std::string>());
      }
      continue;
    }
    if (key != "client_id" && key != "client_secret" && key != "audience" &&
        key != "signing_proxy") {
      return base::fail("the scenario: \"fleet_proxy\" has an unknown key \"" + key + "\"");
    }
    if (key == "signing_proxy") {
      if (!value.is_boolean()) {
        return base::fail("the scenario: \"fleet_proxy\".signing_proxy must be true or false");
      }
      p.signingProxy = value.get<bool>();
    } else if (!value.is_string() || value.get<std::string>().empty()) {
      return base::fail("the scenario: \"fleet_proxy\"." + key + " must be a text");
    }
  }
  // The loop has already proved that these keys, where present, hold non-empty strings, so value()
  // cannot throw on a wrong type here.
  p.clientId = it->value("client_id", p.clientId);
  p.clientSecret = it->value("client_secret", p.clientSecret);
  p.audience = it->value("audience", p.audience);
  return p;
}

// Does not look at w.fleetProxy.on itself, so the caller has to decide whether the mode applies.
bool routeFleetProxy(Exchange& x, World& w, SignIn& signIn) {
  const std::string& path = x.req.path;
  if (path.starts_with("/api/1/")) {
    // Drops the 7 characters of "/api/1/", so "/api/1/vehicles" is passed on as "vehicles". The
    // view points into x.req.path.
    fleetApi(x, w, std::string_view(path).substr(7));
    return true;
  }
  if (path == "/oauth2/v3/token" && x.req.method == "POST") {
    fleetToken(x, w, signIn);
    return true;
  }
  return false;
}

}  // namespace sim
