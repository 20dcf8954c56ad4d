#include "bot/tesla_clients.h"

#include <utility>

#include "tesla/connections.h"

namespace bot {

tesla::Settings keptConnectionSettings() {
  tesla::Settings settings;
  settings.connections = std::make_shared<tesla::Connections>();
  return settings;
}

TeslaClientFactory teslaClients(tesla::Settings settings, TeslaTransportMaker makeTransport) {
  settings.routes = std::make_shared<tesla::Routes>();
  return [settings = std::move(settings), makeTransport = std::move(makeTransport)](
             std::optional<tesla::AuthToken> token,
             const tesla::Endpoints& endpoints) -> base::Result<tesla::TeslaClient> {
    auto transport = makeTransport(tesla::clientCurlOptions(settings, endpoints));
    if (!transport) return std::unexpected(transport.error());
    return tesla::TeslaClient::fromToken(std::move(token), endpoints, settings,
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
