/*
 * Carries Fleet API requests to the region that serves the account, and builds the paths, token
 * grants and failure texts they need. The transport wraps another one: it starts a request at the
 * configured base or a remembered region, and on a 421 takes the new base out of the reply, checks
 * it against Tesla's own and tries there once. What it learns goes into FleetRegions, shared by
 * transports given the same store and keyed by configured base. The free functions keep no state.
 */
#include "tesla/internal/fleet_requests.h"

#include <algorithm>
#include <array>

#include "base/json_text.h"
#include "tesla/url.h"

namespace tesla {

namespace {

// Compared as exact text after trailing slashes are cut from the candidate, so an entry here must
// not end in a slash.
constexpr std::array<std::string_view, 3> kRegionalBases = {kFleetNorthAmerica, kFleetEurope,
                                                            kFleetChina};

// Colon and brackets admit IPv6 literals. One byte outside this set, such as a line break, makes
// shownHost withhold the whole name.
bool isHostByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == ':' || c == '[' || c == ']';
}

// The host of a URL a server named, as it may appear in a log line.
std::string shownHost(std::string_view url) {
  auto parts = splitUrl(url);
  if (!parts || parts->host.empty() || parts->host.size() > 253 ||
      !std::ranges::all_of(parts->host, isHostByte)) {
    return "(unreadable)";
  }
  // A port with anything but digits is left out and the host shown alone.
  const bool portShown =
      std::ranges::all_of(parts->port, [](char c) { return c >= '0' && c <= '9'; });
  return parts->port.empty() || !portShown ? parts->host : parts->host + ":" + parts->port;
}

bool isCommandPath(std::string_view url) {
  return url.find("/command/") != std::string_view::npos;
}

class FleetTransport final : public HttpTransport {
 public:
  FleetTransport(std::unique_ptr<HttpTransport> inner, std::string apiBase,
                 std::shared_ptr<FleetRegions> regions)
      : inner_(std::move(inner)), apiBase_(std::move(apiBase)), regions_(std::move(regions)) {}

  base::Result<HttpResponse> send(const HttpRequest& request) override {
    // With "/api/" in the prefix, a longer host that merely begins with the base does not match.
    // The base must come without a trailing slash, or nothing would match.
    if (!request.url.starts_with(apiBase_ + "/api/")) return inner_->send(request);
    const std::string path = request.url.substr(apiBase_.size());
    // With a base that is not one of Tesla's own, a command starts there even when reads already
    // go to a remembered region.
    const bool staysOnProxy = isCommandPath(path) && !isFleetRegionalBase(apiBase_);
    std::string base = apiBase_;
    if (!staysOnProxy) {
      if (auto learnt = regions_->baseFor(apiBase_)) base = *learnt;
    }
    // The copy keeps method, headers and body, so a bearer token travels with the second try too;
    // hence the check of the target before it.
    HttpRequest sent = request;
    sent.url = base + path;
    auto reply = inner_->send(sent);
    if (!reply || reply->status != 421) return reply;
    const std::optional<std::string> target = regionalBaseIn(*reply);
    if (!target) return reply;
    if (!isFleetRegionalBase(*target)) {
      return base::fail("Tesla answered 421 naming a host outside Tesla's Fleet API (" +
                        shownHost(*target) + "); the request was not sent there");
    }
    const std::string regional = withoutTrailingSlash(*target);
    // Once: a base that sends us back where we were is the failure it looks like.
    if (regional == base) return reply;
    // With North America configured and a 421 naming Europe, "/api/1/vehicles" is sent again to
    // Europe's base, and later reads start there.
    sent.url = regional + path;
    auto followed = inner_->send(sent);
    // Remembered once the region took the request: one that turns us away again is no home.
    if (!staysOnProxy && followed && followed->status != 421) regions_->learn(apiBase_, regional);
    return followed;
  }

 private:
  std::unique_ptr<HttpTransport> inner_;
  std::string apiBase_;
  std::shared_ptr<FleetRegions> regions_;
};

}  // namespace

bool isFleetRegionalBase(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::ranges::find(kRegionalBases, url) != kRegionalBases.end();
}

std::optional<std::string> FleetRegions::baseFor(const std::string& configured) const {
  std::lock_guard lock(mutex_);
  const auto it = bases_.find(configured);
  if (it == bases_.end()) return std::nullopt;
  // A copy made under the lock, so a later learn cannot change it in the caller's hands.
  return it->second;
}

void FleetRegions::learn(const std::string& configured, const std::string& regional) {
  std::lock_guard lock(mutex_);
  // Keyed by the configured base, not the one that answered, so a lookup takes one step even after
  // a second move; the newest region wins.
  bases_[configured] = regional;
}

// Checks length and characters only, which also keeps "/" and "?" out of the path built from it.
bool isVin(std::string_view text) {
  return text.size() == 17 && std::ranges::all_of(text, [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
         });
}

base::Result<std::string> fleetVehiclePath(const TeslaVehicle& vehicle) {
  if (!isVin(vehicle.vin)) {
    return base::fail("the vehicle list gave no VIN for vehicle " + std::to_string(vehicle.id) +
                      ", and the Fleet API addresses vehicles by VIN");
  }
  return "/api/1/vehicles/" + vehicle.vin;
}

// The client id is replaced only where the grant has one; the audience is added last in any case.
nlohmann::ordered_json fleetGrant(const nlohmann::ordered_json& grant, const FleetApi& fleet) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [key, value] : grant.items()) {
    // The owner scope would narrow a Fleet token to nothing; Fleet keeps the scopes granted.
    if (key == "scope" || key == "audience") continue;
    out[key] = key == "client_id" ? nlohmann::ordered_json(fleet.clientId) : value;
  }
  out["audience"] = fleet.audience;
  return out;
}

namespace {

// The address after `marker` in a reply's JSON `error`, or in a bare-text body.
std::optional<std::string> urlAfter(const HttpResponse& reply, std::string_view marker) {
  std::string text = reply.body;
  const auto doc = base::parseJson(reply.body);
  // A JSON object is searched in its `error` text alone, and without one there is no address. Any
  // other body is searched as it stands.
  if (!doc.is_discarded() && doc.is_object()) {
    const auto error = doc.find("error");
    if (error == doc.end() || !error->is_string()) return std::nullopt;
    text = error->get<std::string>();
  }
  const std::size_t at = text.find(marker);
  if (at == std::string::npos) return std::nullopt;
  std::size_t start = at + marker.size();
  while (start < text.size() && text[start] == ' ') ++start;
  std::size_t end = start;
  while (end < text.size() && text[end] != ',' && text[end] != ' ' && text[end] != '"' &&
         text[end] != '\n' && text[end] != '\r') {
    ++end;
  }
  if (end == start) return std::nullopt;
  return text.substr(start, end - start);
}

}  // namespace

// The result is whatever the reply said, so the caller must check it with isFleetRegionalBase
// before sending anything there.
std::optional<std::string> regionalBaseIn(const HttpResponse& reply) {
  return urlAfter(reply, "base URL:");
}

std::string unregisteredRegionFailure(const HttpResponse& reply, const std::string& regionalBase) {
  // Tesla names the region: "Account … must be registered in the current region https://…/,
  // please see …". Only one of its own bases is repeated in a log line.
  std::string base = regionalBase;
  if (auto named = urlAfter(reply, "current region"); named && isFleetRegionalBase(*named)) {
    base = withoutTrailingSlash(*named);
  }
  return statusText(reply) + ": the Fleet app is not registered in the account's region (" + base +
         "); register its domain there, as step 3 of the README's Fleet set-up shows";
}

std::unique_ptr<HttpTransport> fleetTransport(std::unique_ptr<HttpTransport> inner,
                                              std::string apiBase,
                                              std::shared_ptr<FleetRegions> regions) {
  // Without a shared store, the transport gets its own, and what it learns ends with it.
  if (!regions) regions = std::make_shared<FleetRegions>();
  return std::make_unique<FleetTransport>(std::move(inner), std::move(apiBase), std::move(regions));
}

}  // namespace tesla
