#pragma once
// Where the client reaches Tesla and how long it waits.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/version.h"
#include "tesla/routes.h"

namespace tesla {

inline constexpr std::string_view kVersion = base::kVersion;

// Base addresses without a trailing path, e.g. "https://auth.tesla.com". Plain http:// is accepted
// only for loopback hosts, so a token or a password never travels unencrypted.
struct Endpoints {
  std::string authBase = "https://auth.tesla.com";
  std::string apiBase = "https://owner-api.teslamotors.com";
};

struct Settings {
  std::chrono::milliseconds connectTimeout = std::chrono::seconds(10);
  // The whole request, connect and reply included; a hung server ends in a failure.
  std::chrono::milliseconds requestTimeout = std::chrono::seconds(30);
  // An access token this close to its expiry counts as expired, so it is renewed before a request
  // rather than failing half-way.
  std::chrono::seconds renewMargin = std::chrono::seconds(10);
  // Tesla's SSO rejects browser-like agents with a script challenge.
  std::string userAgent = "Corvane/" + std::string(kVersion);
  // The token endpoint for renewal; empty means authBase + "/oauth2/v3/token". A sign-in sets it
  // to the issuer's endpoint it got its token from.
  std::string tokenUrl;
  // Read state groups from GET …/vehicle_data?endpoints=<group> straight away instead of trying
  // …/data_request/<group> first, which Tesla's service has answered with 404 since 2023-04.
  bool stateFromVehicleData = false;
  // What the clients have learnt of where the owner API answers, shared by every client given
  // the same one. Null: the client keeps what it learns to itself.
  std::shared_ptr<Routes> routes;
  // Sent to the authorize step and again with the code exchange; the two must match.
  std::string redirectUri = "https://auth.tesla.com/void/callback";
};

}  // namespace tesla
