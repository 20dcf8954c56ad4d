#pragma once
// Tesla's Fleet API, reached directly or through Tesla's command-signing proxy
// (tesla-http-proxy), or directly with the commands signed in-process (FleetApi::signer). The
// mode changes the shape of requests, not what the bot does with their answers: vehicles are
// addressed by VIN, every command body is a JSON object, set_temps takes numbers, the trunk opens
// with actuate_trunk at once, remote start carries no password, state groups come from
// vehicle_data, and tokens are renewed at Fleet's token host with the app's client id and audience.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tesla {

namespace vcp {
class Signer;
}

inline constexpr std::string_view kFleetTokenUrl =
    "https://fleet-auth.prd.vn.cloud.tesla.com/oauth2/v3/token";
inline constexpr std::string_view kFleetNorthAmerica =
    "https://fleet-api.prd.na.vn.cloud.tesla.com";
inline constexpr std::string_view kFleetEurope = "https://fleet-api.prd.eu.vn.cloud.tesla.com";
inline constexpr std::string_view kFleetChina = "https://fleet-api.prd.cn.vn.cloud.tesla.cn";

// Whether `url` is exactly one of Tesla's regional Fleet bases above (a trailing slash allowed).
// These are the only hosts a 421 reply may send a request to.
bool isFleetRegionalBase(std::string_view url);

// Where 421 replies ("user out of region") sent this process, per configured API base. One is
// shared by every client the process builds, so a redirect is paid for once; safe from any
// thread.
class FleetRegions {
 public:
  std::optional<std::string> baseFor(const std::string& configured) const;
  void learn(const std::string& configured, const std::string& regional);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> bases_;
};

struct FleetApi {
  bool on = false;
  // The OAuth client id of the family's own app at developer.tesla.com.
  std::string clientId;
  // Renewals (and code exchanges) go here instead of the sign-in service's token endpoint.
  std::string tokenUrl = std::string(kFleetTokenUrl);
  // The regional Fleet base the tokens are minted for; the proxy also forwards to it.
  std::string audience = std::string(kFleetNorthAmerica);
  std::shared_ptr<FleetRegions> regions = std::make_shared<FleetRegions>();
  // Set: commands are signed here with the app's key (tesla/vcp/signer.h) and sent to the
  // Fleet API's signed_command; the reads stay REST. One signer serves every client the process
  // builds, so a car's sessions serve every team. Null: REST commands, for a signing proxy.
  std::shared_ptr<vcp::Signer> signer;
  // The app's domain ("family.example"): its public key is served there, and a car's owner
  // pairs that key by opening its pairing link (tesla/app_domain.h) in the Tesla app.
  std::string appDomain;
};

}  // namespace tesla
