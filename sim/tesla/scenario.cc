/*
 * Turns the scenario's JSON text into a World, and an account back into JSON. parseScenario reads
 * the global settings, then the accounts with their vehicles, and the tokens last, because a token
 * must name an account already in the World. Small typed readers fetch the keys and word the
 * errors. The first error ends the parse and is handed up through the callers, so a World is
 * returned complete or not at all.
 */
#include "sim/tesla/scenario.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "sim/tesla/proxy_mode.h"
#include "sim/tesla/samples.h"
#include "tesla/vcp/crypto.h"

namespace sim {

namespace {

// The value of an optional key of a given JSON kind; a present key of another kind is an error.
base::Result<const Json*> optionalKey(const Json& obj, const char* key, Json::value_t kind,
                                      std::string_view where) {
  // The result has three cases: an error for a wrong type, nullptr for an absent key, else a
  // pointer into `obj`, which must outlive it. An explicit null counts as a wrong type, not as
  // absent.
  auto it = obj.find(key);
  if (it == obj.end()) return nullptr;
  // The parser stores 5 as unsigned and -5 as signed, so asking for an integer has to accept both.
  // Asking for a float accepts whole numbers as well.
  bool ok = it->type() == kind ||
            (kind == Json::value_t::number_integer && it->is_number_unsigned()) ||
            (kind == Json::value_t::number_float && it->is_number());
  if (!ok) return base::fail(std::string(where) + ": \"" + key + "\" has the wrong type");
  return &*it;
}

// Only absence and a wrong type are errors; an empty string passes, and callers that cannot use
// one must test for it.
base::Result<std::string> requiredString(const Json& obj, const char* key, std::string_view where) {
  auto v = optionalKey(obj, key, Json::value_t::string, where);
  if (!v) return std::unexpected(v.error());
  if (*v == nullptr) return base::fail(std::string(where) + ": \"" + key + "\" is missing");
  return (*v)->get<std::string>();
}

base::Result<std::string> stringOr(const Json& obj, const char* key, std::string fallback,
                                   std::string_view where) {
  auto v = optionalKey(obj, key, Json::value_t::string, where);
  if (!v) return std::unexpected(v.error());
  return *v == nullptr ? std::move(fallback) : (*v)->get<std::string>();
}

// Takes true and false alone; 0, 1 or "true" are reported as a wrong type.
base::Result<bool> boolOr(const Json& obj, const char* key, bool fallback, std::string_view where) {
  auto v = optionalKey(obj, key, Json::value_t::boolean, where);
  if (!v) return std::unexpected(v.error());
  return *v == nullptr ? fallback : (*v)->get<bool>();
}

// An integer that fits a signed 64-bit value.
base::Result<std::optional<std::int64_t>> optionalInt(const Json& obj, const char* key,
                                                      std::string_view where) {
  auto v = optionalKey(obj, key, Json::value_t::number_integer, where);
  if (!v) return std::unexpected(v.error());
  if (*v == nullptr) return std::optional<std::int64_t>{};
  // 9223372036854775808 is one above the largest signed value and would turn negative in the
  // conversion, so it is refused. Negative numbers are stored as signed and skip this test.
  if ((*v)->is_number_unsigned() &&
      (*v)->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return base::fail(std::string(where) + ": \"" + key + "\" is too large");
  }
  return std::optional<std::int64_t>((*v)->get<std::int64_t>());
}

// Always 16 lower-case digits with leading zeros: 255 gives "00000000000000ff". The buffer has
// room for them and the closing zero byte.
std::string hex16(std::uint64_t v) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// Accepts two forms: an object with a "factors" list, or the short form that describes a single
// factor by factor_id, factor_name and passcode. Null means the account has no second factor, and
// in either form a passcode is required.
base::Result<std::vector<MfaFactor>> parseMfa(const Json& mfa, std::string_view where) {
  std::vector<MfaFactor> factors;
  if (mfa.is_null()) return factors;
  if (!mfa.is_object()) return base::fail(std::string(where) + ": \"mfa\" must be an object");
  auto list = optionalKey(mfa, "factors", Json::value_t::array, where);
  if (!list) return std::unexpected(list.error());
  if (*list != nullptr) {
    for (const auto& f : **list) {
      if (!f.is_object())
        return base::fail(std::string(where) + ": an MFA factor must be an object");
      auto id = requiredString(f, "id", where);
      auto passcode = requiredString(f, "passcode", where);
      // The number comes from the factors read so far, so an unnamed second factor is called
      // "Device #2".
      auto name = stringOr(f, "name", "Device #" + std::to_string(factors.size() + 1), where);
      if (!id || !passcode || !name) {
        return std::unexpected(!id ? id.error() : !passcode ? passcode.error() : name.error());
      }
      factors.push_back({*id, *name, *passcode});
    }
    // An empty list is an error; an account without factors is written with "mfa" null or absent.
    if (factors.empty()) return base::fail(std::string(where) + ": \"mfa\" has no factors");
    return factors;
  }
  auto id = stringOr(mfa, "factor_id", "abc123", where);
  auto name = stringOr(mfa, "factor_name", "Device #1", where);
  auto passcode = requiredString(mfa, "passcode", where);
  if (!id || !name || !passcode) {
    return std::unexpected(!id ? id.error() : !name ? name.error() : passcode.error());
  }
  factors.push_back({*id, *name, *passcode});
  return factors;
}

}  // namespace

// Builds the car's document in steps: fixed fields, further keys from the entry, data groups, and
// last the simulator's own settings after their checks. `withSamples` false makes groups start
// empty whatever the entry's "defaults" says.
base::Result<Vehicle> parseVehicle(const Json& entry, bool withSamples) {
  if (!entry.is_object()) return base::fail("a vehicle must be a JSON object");
  auto idIt = entry.find("id");
  // Non-negative literals are stored as unsigned, so the full unsigned 64-bit range is accepted;
  // the sign is tested for signed values only.
  if (idIt == entry.end() || !idIt->is_number_integer() ||
      (!idIt->is_number_unsigned() && idIt->get<std::int64_t>() < 0)) {
    return base::fail("a vehicle needs an \"id\" that is a non-negative JSON integer");
  }
  Vehicle v;
  v.id = idIt->get<std::uint64_t>();
  std::string where = "vehicle " + std::to_string(v.id);

  auto vin = requiredString(entry, "vin", where);
  if (!vin) return std::unexpected(vin.error());
  auto name = requiredString(entry, "display_name", where);
  if (!name) return std::unexpected(name.error());
  auto state = stringOr(entry, "state", "online", where);
  if (!state) return std::unexpected(state.error());
  if (*state != "online" && *state != "asleep" && *state != "offline") {
    return base::fail(where + ": \"state\" must be online, asleep or offline");
  }
  auto useSamples = boolOr(entry, "defaults", true, where);
  if (!useSamples) return std::unexpected(useSamples.error());
  auto wakeDelay = optionalInt(entry, "wake_delay_ms", where);
  if (!wakeDelay) return std::unexpected(wakeDelay.error());
  if (wakeDelay->value_or(0) < 0) return base::fail(where + ": \"wake_delay_ms\" is negative");

  // Copies the entry's value without checking its type, so an explicit null replaces the fallback
  // too.
  auto valueOr = [&](const char* key, const Json& fallback) {
    auto it = entry.find(key);
    return it == entry.end() ? fallback : *it;
  };
  Json& d = v.doc;
  d["id"] = v.id;
  // The fallback is the id's last nine decimal digits: 12345678901 gives 345678901.
  d["vehicle_id"] = valueOr("vehicle_id", v.id % 1000000000ULL);
  d["vin"] = *vin;
  d["display_name"] = *name;
  d["color"] = valueOr("color", nullptr);
  // The fallback tokens are the id and its bitwise complement in hex, so they stay the same from
  // run to run: id 1 gives "0000000000000001" and "fffffffffffffffe".
  d["tokens"] = valueOr("tokens", Json::array({hex16(v.id), hex16(~v.id)}));
  d["state"] = *state;
  d["in_service"] = valueOr("in_service", false);
  // Derived from the id alone. An "id_s" in the entry is ignored, because the loop below skips
  // keys already set, and so the two cannot disagree.
  d["id_s"] = std::to_string(v.id);
  d["calendar_enabled"] = valueOr("calendar_enabled", true);
  d["api_version"] = valueOr("api_version", 7);
  d["backseat_token"] = valueOr("backseat_token", nullptr);
  d["backseat_token_updated_at"] = valueOr("backseat_token_updated_at", nullptr);
  for (const auto& [key, value] : entry.items()) {
    // Has to follow the fixed fields, which must not be overwritten. Groups and simulator keys are
    // left out here because the code below checks them before storing.
    if (!isGroupKey(key) && !isSimulatorKey(key) && !d.contains(key)) d[key] = value;
  }
  for (const auto& group : groupNames()) {
    Json content = withSamples && *useSamples ? sampleGroup(group) : Json::object();
    if (auto it = entry.find(group); it != entry.end()) {
      if (!it->is_object()) return base::fail(where + ": \"" + group + "\" must be an object");
      if (withSamples && *useSamples) {
        // A merge patch changes just the fields it names: {"battery_level":50} keeps the rest of
        // the sample, a null value removes a field, and an array is replaced whole. Without
        // samples the entry's object is the group's entire content.
        content.merge_patch(*it);
      } else {
        content = *it;
      }
    }
    // Stored for each group even when it is empty, which vehicleData relies on when it indexes the
    // document.
    d[group] = std::move(content);
  }
  d["wake_delay_ms"] = wakeDelay->value_or(0);
  if (auto it = entry.find("last_set_temps"); it != entry.end()) d["last_set_temps"] = *it;
  for (const char* key : {"signed_commands_only", "unsigned_cmds_hardlocked", "never_wakes"}) {
    auto on = boolOr(entry, key, false, where);
    if (!on) return std::unexpected(on.error());
    // Stored only when true; the request handlers read an absent flag as false.
    if (*on) d[key] = true;
  }
  auto protocol = boolOr(entry, "command_protocol", true, where);
  if (!protocol) return std::unexpected(protocol.error());
  // The reverse of the flags above: the default is true, so only false leaves a trace in the
  // document.
  if (!*protocol) d["command_protocol"] = false;
  auto keys = optionalKey(entry, "enrolled_keys", Json::value_t::array, where);
  if (!keys) return std::unexpected(keys.error());
  if (*keys != nullptr) {
    for (const auto& pem : **keys) {
      // Each key is decoded here only to prove that it is usable; the document keeps the PEM text.
      if (!pem.is_string() || !tesla::vcp::publicPointFromPem(pem.get<std::string>())) {
        return base::fail(where + ": \"enrolled_keys\" holds PEM P-256 public keys");
      }
    }
    d["enrolled_keys"] = **keys;
  }
  // How the car sleeps: after how long idle, in which state, after how many more lists, and the
  // Retry-After of the limit on its reads while it wakes. Absent or 0: never.
  for (const char* key : {"sleep_after_ms", "sleeps_after_list", "limit_while_waking"}) {
    auto value = optionalInt(entry, key, where);
    if (!value) return std::unexpected(value.error());
    if (value->value_or(0) < 0) return base::fail(where + ": \"" + key + "\" is negative");
    // Zero is not stored, as readers such as listVehicles take an absent key as 0.
    if (value->value_or(0) > 0) d[key] = **value;
  }
  auto sleepState = stringOr(entry, "sleep_state", "asleep", where);
  if (!sleepState) return std::unexpected(sleepState.error());
  if (*sleepState != "asleep" && *sleepState != "offline") {
    return base::fail(where + ": \"sleep_state\" must be asleep or offline");
  }
  if (*sleepState != "asleep") d["sleep_state"] = *sleepState;
  return v;
}

base::Result<Account> parseAccount(const Json& entry) {
  if (!entry.is_object()) return base::fail("an account must be a JSON object");
  // Read first and by itself, because the messages for the other keys name the account by its
  // email.
  auto email = requiredString(entry, "email", "an account");
  if (!email) return std::unexpected(email.error());
  std::string where = "account " + *email;
  Account a;
  a.email = *email;
  auto password = requiredString(entry, "password", where);
  auto region = stringOr(entry, "region", "", where);
  auto loginRequired = boolOr(entry, "login_required", false, where);
  auto exceededLimit = boolOr(entry, "exceeded_limit", false, where);
  // The four values are read before any is tested; when several are wrong, the first in this order
  // is reported.
  if (!password || !region || !loginRequired || !exceededLimit) {
    return std::unexpected(!password        ? password.error()
                           : !region        ? region.error()
                           : !loginRequired ? loginRequired.error()
                                            : exceededLimit.error());
  }
  a.password = *password;
  a.region = *region;
  // An empty region passes the loop and is treated as "na" by regionalBase.
  for (char c : a.region) {
    if (c < 'a' || c > 'z') return base::fail(where + ": \"region\" must be lower-case letters");
  }
  a.loginRequired = *loginRequired;
  a.exceededLimit = *exceededLimit;
  // Looked up directly and not through optionalKey, which would refuse the null that parseMfa
  // accepts.
  if (auto it = entry.find("mfa"); it != entry.end()) {
    auto factors = parseMfa(*it, where);
    if (!factors) return std::unexpected(factors.error());
    a.factors = std::move(*factors);
    if (it->is_object()) {
      auto strict = boolOr(*it, "require_csrf", false, where);
      if (!strict) return std::unexpected(strict.error());
      a.mfaRequireCsrf = *strict;
    }
  }
  auto sites = optionalKey(entry, "energy_sites", Json::value_t::array, where);
  if (!sites) return std::unexpected(sites.error());
  if (*sites != nullptr) {
    for (const auto& site : **sites) {
      if (!site.is_object()) return base::fail(where + ": an energy site must be an object");
      // Cars and sites share one list in the /products reply, and parseVehicle gives each car a
      // "vehicle_id", so a site carrying that key would look like a car there.
      if (site.contains("vehicle_id")) {
        return base::fail(where + ": an energy site has no \"vehicle_id\"");
      }
      a.energySites.push_back(site);
    }
  }
  auto vehicles = optionalKey(entry, "vehicles", Json::value_t::array, where);
  if (!vehicles) return std::unexpected(vehicles.error());
  if (*vehicles != nullptr) {
    for (const auto& ve : **vehicles) {
      auto v = parseVehicle(ve, true);
      // Prefixes the vehicle's own message, so the text reads "account NAME: vehicle 7: ..." with
      // both levels named.
      if (!v) return base::fail(where + ": " + v.error().message);
      a.vehicles.push_back(std::move(*v));
    }
  }
  return a;
}

// Needs `world` with its accounts already filled in, and with the tokens read so far to find
// repeats.
base::Result<Token> parseToken(const Json& entry, TimePoint now, World& world) {
  if (!entry.is_object()) return base::fail("a token must be a JSON object");
  auto access = requiredString(entry, "access_token", "a token");
  if (!access) return std::unexpected(access.error());
  // bearerToken gives an empty string for a missing or malformed header, so an empty access token
  // could match a request that sent none.
  if (access->empty()) return base::fail("a token: \"access_token\" is empty");
  auto refresh = stringOr(entry, "refresh_token", "", "a token");
  auto account = requiredString(entry, "account", "a token");
  auto expiresIn = optionalInt(entry, "expires_in", "a token");
  auto expiresAt = optionalInt(entry, "expires_at", "a token");
  auto refused = boolOr(entry, "refused", false, "a token");
  if (!refresh || !account || !expiresIn || !expiresAt || !refused) {
    return std::unexpected(!refresh     ? refresh.error()
                           : !account   ? account.error()
                           : !expiresIn ? expiresIn.error()
                           : !expiresAt ? expiresAt.error()
                                        : refused.error());
  }
  const Account* owner = world.findAccount(*account);
  if (owner == nullptr) return base::fail("a token names an unknown account: " + *account);
  // One gives the end relative to `now`, the other as an absolute time, so both together would be
  // ambiguous. With neither, expiresAt keeps the default of Token.
  if (*expiresIn && *expiresAt) return base::fail("a token has both expires_in and expires_at");
  for (const auto& t : world.tokens) {
    // Access tokens must differ because requests are tied to an account by them; refresh tokens
    // are not compared, and several may be empty.
    if (t.accessToken == *access) return base::fail("a token is given twice");
  }
  Token t;
  t.accessToken = *access;
  t.refreshToken = *refresh;
  t.account = owner->email;
  t.refused = *refused;
  // Zero and negative values are allowed: -60 makes a token that ended a minute before `now`.
  if (*expiresIn) t.expiresAt = now + std::chrono::seconds(**expiresIn);
  if (*expiresAt) t.expiresAt = TimePoint(std::chrono::seconds(**expiresAt));
  return t;
}

// Writes an account in the form parseAccount reads, with its factors in the list form even if the
// scenario used the short one. Vehicles are not included, so reading the result back gives an
// account without cars.
Json accountEntry(const Account& a) {
  Json e = Json::object();
  e["email"] = a.email;
  e["password"] = a.password;
  e["region"] = a.region;
  if (a.factors.empty()) {
    e["mfa"] = nullptr;
  } else {
    Json factors = Json::array();
    for (const auto& f : a.factors) {
      factors.push_back({{"id", f.id}, {"name", f.name}, {"passcode", f.passcode}});
    }
    e["mfa"] = {{"factors", factors}, {"require_csrf", a.mfaRequireCsrf}};
  }
  e["login_required"] = a.loginRequired;
  if (a.exceededLimit) e["exceeded_limit"] = true;
  if (!a.energySites.empty()) e["energy_sites"] = a.energySites;
  return e;
}

// `now` is the base for the tokens' relative expiry. Settings are read one by one, each with a
// default, but "accounts" must be present, though its list may be empty.
base::Result<World> parseScenario(std::string_view text, TimePoint now) {
  Json root = Json::parse(text, nullptr, false);
  if (root.is_discarded()) return base::fail("the scenario is not valid JSON");
  if (!root.is_object()) return base::fail("the scenario must be a JSON object");
  World w;
  auto era = stringOr(root, "era", "seed", "the scenario");
  if (!era) return std::unexpected(era.error());
  if (*era == "2026") {
    w.era = Era::y2026;
  } else if (*era != "seed") {
    return base::fail("the scenario: \"era\" must be \"seed\" or \"2026\"");
  }
  auto lifetime = optionalInt(root, "token_lifetime", "the scenario");
  if (!lifetime) return std::unexpected(lifetime.error());
  // The default of 28800 seconds is eight hours. It applies to tokens issued later; the scenario's
  // own tokens carry their expiry themselves.
  w.tokenLifetime = lifetime->value_or(28800);
  if (w.tokenLifetime <= 0) return base::fail("the scenario: \"token_lifetime\" must be positive");
  auto singleUse = boolOr(root, "single_use_refresh", false, "the scenario");
  if (!singleUse) return std::unexpected(singleUse.error());
  w.singleUseRefresh = *singleUse;
  auto proxy = parseFleetProxy(root);
  if (!proxy) return std::unexpected(proxy.error());
  w.fleetProxy = *proxy;
  auto password = boolOr(root, "remote_start_needs_password", false, "the scenario");
  if (!password) return std::unexpected(password.error());
  w.remoteStartNeedsPassword = *password;

  auto regions = optionalKey(root, "regions", Json::value_t::object, "the scenario");
  if (!regions) return std::unexpected(regions.error());
  if (*regions != nullptr) {
    for (const auto& [name, entry] : (*regions)->items()) {
      const std::string where = "region \"" + name + "\"";
      if (name.empty() ||
          !std::all_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
        return base::fail(where + ": a region is named in lower-case letters");
      }
      if (!entry.is_object()) return base::fail(where + " must be an object");
      RegionAddress r;
      r.name = name;
      auto host = stringOr(entry, "host", "127.0.0.1", where);
      if (!host) return std::unexpected(host.error());
      r.host = *host;
      if (r.host != "127.0.0.1" && r.host != "localhost" && r.host != "::1") {
        return base::fail(where + ": \"host\" must be a loopback address");
      }
      auto port = optionalInt(entry, "port", where);
      if (!port) return std::unexpected(port.error());
      r.port = static_cast<int>(port->value_or(0));
      if (r.port < 0 || r.port > 65535) return base::fail(where + ": \"port\" is out of range");
      w.regions.push_back(std::move(r));
    }
  }

  auto uris = optionalKey(root, "redirect_uris", Json::value_t::array, "the scenario");
  if (!uris) return std::unexpected(uris.error());
  // The default applies only when the key is absent; an empty list leaves redirectUris empty.
  if (*uris == nullptr) {
    w.redirectUris = {"https://auth.tesla.com/void/callback"};
  } else {
    for (const auto& u : **uris) {
      if (!u.is_string()) return base::fail("the scenario: \"redirect_uris\" must hold strings");
      w.redirectUris.push_back(u.get<std::string>());
    }
  }

  auto accounts = optionalKey(root, "accounts", Json::value_t::array, "the scenario");
  if (!accounts) return std::unexpected(accounts.error());
  if (*accounts == nullptr) return base::fail("the scenario has no \"accounts\"");
  // Kept across the whole scenario, so the same vehicle id under two different accounts is an
  // error as well.
  std::set<std::uint64_t> ids;
  for (const auto& entry : **accounts) {
    auto a = parseAccount(entry);
    if (!a) return std::unexpected(a.error());
    if (w.findAccount(a->email) != nullptr) return base::fail("account given twice: " + a->email);
    for (const auto& v : a->vehicles) {
      // insert reports false in `second` when the id was already in the set.
      if (!ids.insert(v.id).second) {
        return base::fail("vehicle id given twice: " + std::to_string(v.id));
      }
    }
    w.accounts.push_back(std::move(*a));
  }

  auto tokens = optionalKey(root, "tokens", Json::value_t::array, "the scenario");
  if (!tokens) return std::unexpected(tokens.error());
  if (*tokens != nullptr) {
    for (const auto& entry : **tokens) {
      // Each token is checked against `w` before it is added, so the duplicate test sees the ones
      // before it and not the token itself.
      auto t = parseToken(entry, now, w);
      if (!t) return std::unexpected(t.error());
      t->origin = "scenario";
      w.tokens.push_back(std::move(*t));
    }
  }
  return w;
}

}  // namespace sim
