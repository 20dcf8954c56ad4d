/*
 * Serves the owner API from the in-memory World. A request is tied to an account through its
 * bearer token, its path is cut into segments, and their number and names pick a list, a read, a
 * wake-up or a command. Requests for one vehicle meet in a single function, where the order of the
 * checks decides which error a sleeping or restricted car gives. Successful replies carry their
 * payload under "response". The path, token and error helpers outside the unnamed namespace also
 * serve the proxy mode.
 */
#include "sim/tesla/owner_api.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "sim/tesla/samples.h"
#include "sim/tesla/vehicle_commands.h"

namespace sim {

// The parts are views into the caller's text, which must outlive them. "vehicles/7/command" gives
// three parts; a doubled slash gives an empty part; a single slash at the end adds none, because
// the loop stops once nothing is left.
std::vector<std::string_view> splitPath(std::string_view rest) {
  std::vector<std::string_view> parts;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  }
  return parts;
}

void apiError(Exchange& x, int status, const std::string& error) {
  Json body = Json::object();
  body["response"] = nullptr;
  body["error"] = error;
  body["error_description"] = "";
  replyJson(x, status, body);
}

void exceededLimit(Exchange& x) {
  replyJson(x, 403, Json{{"error", "account disabled: EXCEEDED_LIMIT"}});
}

namespace {

// Tesla's replies of 2026, word for word.
constexpr const char* kFleetOnly =
    "Endpoint is only available on fleetapi. Visit https://developer.tesla.com/docs for more info";
constexpr const char* kForbidden = "forbidden, see https://developer.tesla.com/docs/fleet-api";
constexpr const char* kSignedOnly =
    "Tesla Vehicle Command Protocol required, please refer to the documentation here: "
    "https://developer.tesla.com/docs/fleet-api/announcements"
    "#2023-10-09-rest-api-vehicle-commands-endpoint-deprecation-warning";

void notFound(Exchange& x) {
  apiError(x, 404, "not_found");
}

void unavailable(Exchange& x) {
  apiError(x, 408, "vehicle unavailable: {:error=>\"vehicle unavailable:\"}");
}

Json envelope(Json response) {
  Json body = Json::object();
  body["response"] = std::move(response);
  return body;
}

// The vehicles, and for /products the energy sites after them. A car listed online with
// `sleeps_after_list` left falls asleep right after the list, for one less of them.
void listVehicles(Exchange& x, Account& a, bool products) {
  Json list = Json::array();
  for (auto& v : a.vehicles) {
    settleState(v, x.now);
    list.push_back(vehicleSummary(v));
    const std::int64_t naps = v.doc.value("sleeps_after_list", std::int64_t{0});
    if (naps > 0 && isOnline(v)) {
      v.doc["sleeps_after_list"] = naps - 1;
      fallAsleep(v);
    }
  }
  if (products) {
    for (const auto& site : a.energySites) list.push_back(site);
  }
  // Counted before the list is moved into the envelope; for /products the energy sites count too.
  const std::size_t count = list.size();
  Json body = envelope(std::move(list));
  body["count"] = count;
  replyJson(x, 200, body);
}

// Tesla's limit on the reads of a car being woken, with the seconds to wait.
void limitedWhileWaking(Exchange& x, std::int64_t retryAfter) {
  x.res.set_header("Retry-After", std::to_string(retryAfter));
  replyText(x, 429, "Retry in " + std::to_string(retryAfter) + " seconds\n",
            "text/plain; charset=utf-8");
}

// The summary fields and the groups that `endpoints` names (semicolon-separated; names of no
// group are passed over); every group when it is absent.
Json vehicleData(const Vehicle& v, const TextMap& query, bool filtered) {
  Json all = vehicleSummary(v);
  const auto endpoints = query.find("endpoints");
  std::vector<std::string> wanted;
  // An absent or empty `endpoints` leaves `wanted` empty, which below means every group. A value
  // of unknown names, such as "foo", leaves it non-empty with no match, so the reply is the bare
  // summary.
  if (filtered && endpoints != query.end()) {
    std::string_view rest = endpoints->second;
    while (!rest.empty()) {
      const std::size_t semi = rest.find(';');
      wanted.emplace_back(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    }
  }
  for (const auto& g : groupNames()) {
    if (wanted.empty() || std::find(wanted.begin(), wanted.end(), g) != wanted.end()) {
      // `v` is const, so the key has to exist already; parseVehicle gives each car an entry for
      // every group, if only an empty object.
      all[g] = v.doc[g];
    }
  }
  return all;
}

void vehicleRequest(Exchange& x, const World& w, Account& a, Vehicle& v,
                    const std::vector<std::string_view>& parts) {
  const std::string& method = x.req.method;
  // Runs before the branches, so that the summary, wakeAt and isOnline are read after it.
  settleState(v, x.now);
  if (parts.size() == 2 && method == "GET") {
    const std::int64_t limit = v.doc.value("limit_while_waking", std::int64_t{0});
    if (limit > 0 && v.wakeAt) return limitedWhileWaking(x, limit);
    return replyJson(x, 200, envelope(vehicleSummary(v)));
  }
  // Handled ahead of the isOnline check below, as a car that is not online would otherwise get 408
  // and could not be woken through this call.
  if (parts.size() == 3 && parts[2] == "wake_up" && method == "POST") {
    startWake(v, x.now);
    return replyJson(x, 200, envelope(vehicleSummary(v)));
  }
  bool data = method == "GET" && ((parts.size() == 3 && parts[2] == "vehicle_data") ||
                                  (parts.size() == 4 && parts[2] == "data_request"));
  bool command = method == "POST" && parts.size() == 4 && parts[2] == "command";
  if (!data && !command) return notFound(x);
  const bool y2026 = w.era == Era::y2026;
  // Gone from Tesla's service since 2023-04 (data_request) and unknown to it (trunk_open).
  if (y2026 && data && parts[2] == "data_request") return notFound(x);
  if (y2026 && command && parts[3] == "trunk_open") return notFound(x);
  // Refused before the online check and before keepAwake: a sleeping car answers 403 here, not
  // 408, and the attempt does not count as use of the car.
  if (command && v.doc.value("signed_commands_only", false)) {
    Json body = Json::object();
    body["error"] = kSignedOnly;
    body["error_description"] = "";
    return replyJson(x, 403, body);
  }
  if (!isOnline(v)) return unavailable(x);
  // Reached by data reads and commands alone. The summary read and wake_up have returned by now,
  // so polling the summary does not come through here.
  keepAwake(v, x.now);
  // The Fleet API's answer, from the car, to an unsigned command it no longer takes.
  if (command && v.doc.value("unsigned_cmds_hardlocked", false)) {
    Json inner = Json::object();
    inner["result"] = false;
    inner["reason"] = "unsigned_cmds_hardlocked";
    return replyJson(x, 200, envelope(inner));
  }

  if (data && parts[2] == "vehicle_data") {
    return replyJson(x, 200, envelope(vehicleData(v, x.query, y2026)));
  }
  if (data) {
    std::string name(parts[3]);
    // Indexing a non-const JSON object with an unknown key would add that key with a null value,
    // so the name is checked before v.doc is touched.
    if (!isGroupKey(name)) return notFound(x);
    return replyJson(x, 200, envelope(v.doc[name]));
  }
  Json fields = bodyFields(x.req);
  if (fields.is_discarded()) return apiError(x, 400, "invalid_json");
  auto outcome = runCommand(std::string(parts[3]), v, a, x.query, fields,
                            CommandRules{w.remoteStartNeedsPassword});
  if (!outcome) return notFound(x);
  Json inner = Json::object();
  inner["reason"] = outcome->reason;
  inner["result"] = outcome->result;
  replyJson(x, 200, envelope(inner));
}

}  // namespace

std::string bearerToken(const std::string& header) {
  // The scheme is case-insensitive (RFC 7235); the token is everything after one blank.
  if (header.size() < 7) return {};
  // The first 7 characters must be "bearer " in any case: "BEARER abc" gives "abc", and a second
  // blank would stay as part of the token.
  std::string scheme = header.substr(0, 7);
  // std::tolower is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char.
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "bearer " ? header.substr(7) : std::string();
}

void handleOwnerApi(Exchange& x, World& w, std::string_view rest) {
  const Token* t = w.findAccessToken(bearerToken(x.req.get_header_value("Authorization")), x.now);
  Account* a = t != nullptr ? w.findAccount(t->account) : nullptr;
  if (a == nullptr) return replyJson(x, 401, Json{{"error", "invalid bearer token"}});
  if (t->refused) return apiError(x, 403, kForbidden);
  if (a->exceededLimit) return exceededLimit(x);

  auto parts = splitPath(rest);
  if (parts.size() == 1 && (parts[0] == "vehicles" || parts[0] == "products") &&
      x.req.method == "GET") {
    // In the 2026 era the plain vehicle list is refused, while /products goes on to list the same
    // cars.
    if (parts[0] == "vehicles" && w.era == Era::y2026) return apiError(x, 412, kFleetOnly);
    return listVehicles(x, *a, parts[0] == "products");
  }
  if (parts.size() < 2 || parts[0] != "vehicles") return notFound(x);
  // Fleet takes a VIN wherever it takes an id.
  if (w.fleetProxy.on) {
    for (auto& v : a->vehicles) {
      if (v.doc.value("vin", "") == parts[1]) return vehicleRequest(x, w, *a, v, parts);
    }
  }
  std::uint64_t id = 0;
  auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), id);
  // The whole segment must be a decimal number that fits 64 bits. For "12ab" from_chars reads 12
  // and stops at the "a", so `end` falls short and the answer is 404; an empty segment or an
  // overflow sets `ec`.
  if (ec != std::errc() || end != parts[1].data() + parts[1].size()) return notFound(x);
  for (auto& v : a->vehicles) {
    if (v.id == id) return vehicleRequest(x, w, *a, v, parts);
  }
  notFound(x);
}

}  // namespace sim
