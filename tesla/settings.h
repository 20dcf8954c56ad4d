#pragma once
// Where the client reaches Tesla and how long it waits.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/version.h"
#include "tesla/auth_token.h"
#include "tesla/fleet.h"
#include "tesla/routes.h"

namespace tesla {

inline constexpr std::string_view kVersion = base::kVersion;

// Base addresses without a trailing path, e.g. "https://auth.tesla.com". Plain http:// is accepted
// only for loopback hosts, so a token or a password never travels unencrypted.
struct Endpoints {
  std::string authBase = "https://auth.tesla.com";
  std::string apiBase = "https://owner-api.teslamotors.com";
  // Off: the owner API's requests. On: Fleet's (tesla/fleet.h), apiBase then being Fleet's
  // regional base or the signing proxy in front of it.
  FleetApi fleet;
};

class Connections;

enum class TlsVersion { v1_2, v1_3 };
// Renews `from` once with its refresh token at the client's token endpoint; a reply without a
// refresh token keeps `from`'s.
using RenewToken = std::function<base::Result<AuthToken>(const AuthToken& from)>;
// Called instead of a plain renewal, with the client's token that needs renewing and the renewal
// itself. It may run `renew` under a lock of its own, hand back a token another client renewed
// from the same `stale` one (or renew that one instead), and keep the new token before any
// request uses it: a single-use refresh token is spent by then. What it returns becomes the
// client's token; a failure fails the request that needed the renewal.
using RenewalHook =
    std::function<base::Result<AuthToken>(const AuthToken& stale, const RenewToken& renew)>;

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
  // The oldest TLS version accepted from Tesla's hosts. Tesla has refused tokens minted over older
  // ones since 2026-06.
  TlsVersion tlsMinimum = TlsVersion::v1_3;
  // A PEM file of certificates trusted for the API base only (a local signing proxy's own
  // certificate, say), instead of the system's; empty for the system's. The sign-in host always
  // keeps the system's.
  std::string apiCaFile;
  // Kept connections shared by the clients of one process; none: each client opens its own.
  std::shared_ptr<Connections> connections;
  // When set, every renewal goes through it (see RenewalHook).
  RenewalHook onRenewal{};
};

}  // namespace tesla
