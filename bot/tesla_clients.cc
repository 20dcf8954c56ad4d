#include "bot/tesla_clients.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "tesla/connections.h"
#include "tesla/url.h"

namespace bot {

tesla::Settings keptConnectionSettings() {
  tesla::Settings settings;
  settings.connections = std::make_shared<tesla::Connections>();
  return settings;
}

namespace {

// A client's transport options depend on the settings and the API's base alone, and working
// them out parses the base (its origin, for the CA file): done once per base, not per command.
struct TransportOptions {
  std::mutex mutex;
  std::string apiBase;
  std::optional<tesla::CurlOptions> options;

  tesla::CurlOptions of(const tesla::Settings& settings, const tesla::Endpoints& endpoints) {
    std::lock_guard lock(mutex);
    if (!options || apiBase != endpoints.apiBase) {
      options = tesla::clientCurlOptions(settings, endpoints);
      apiBase = endpoints.apiBase;
    }
    return *options;
  }
};

// Every command's client is for the same endpoints, as a rule: checking them parses both
// addresses with libcurl's URL parser, so it is done when they change, not per command.
struct EndpointChecks {
  std::mutex mutex;
  std::optional<tesla::CheckedEndpoints> last;

  base::Result<tesla::CheckedEndpoints> of(const tesla::Endpoints& endpoints) {
    std::lock_guard lock(mutex);
    if (last) {
      if (auto same = tesla::CheckedEndpoints::sameAddresses(*last, endpoints)) return *same;
    }
    auto checked = tesla::CheckedEndpoints::check(endpoints);
    if (checked) last = *checked;
    return checked;
  }
};

}  // namespace

TeslaClientFactory teslaClients(tesla::Settings settings, TeslaTransportMaker makeTransport) {
  settings.routes = std::make_shared<tesla::Routes>();
  return
      [settings = std::move(settings), makeTransport = std::move(makeTransport),
       options = std::make_shared<TransportOptions>(), checks = std::make_shared<EndpointChecks>()](
          std::optional<tesla::AuthToken> token,
          const tesla::Endpoints& endpoints) -> base::Result<tesla::TeslaClient> {
        if (!token) return base::fail("an OAuth2 token must be provided");
        auto checked = checks->of(endpoints);
        if (!checked) return std::unexpected(checked.error());
        auto transport = makeTransport(options->of(settings, endpoints));
        if (!transport) return std::unexpected(transport.error());
        return tesla::TeslaClient::fromToken(std::move(token), *checked, settings,
                                             std::move(*transport));
      };
}

TeslaSignIn curlSignIn(tesla::Settings settings) {
  return [settings = std::move(settings)](const tesla::Endpoints& endpoints,
                                          const std::string& username, const std::string& password,
                                          const tesla::MfaCallback& mfa,
                                          const std::string& redirectUri) {
    tesla::Settings own = settings;
    own.redirectUri = redirectUri;
    return tesla::signIn(endpoints, username, password, mfa, std::move(own));
  };
}

}  // namespace bot
