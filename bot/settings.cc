#include "bot/settings.h"

#include <cstdlib>
#include <utility>

namespace bot {

base::Result<tesla::TeslaClient> curlTeslaClient(std::optional<tesla::AuthToken> token,
                                                 const tesla::Endpoints& endpoints) {
  return tesla::TeslaClient::fromToken(std::move(token), endpoints);
}

base::Result<tesla::TeslaClient> curlSignIn(const tesla::Endpoints& endpoints,
                                            const std::string& username,
                                            const std::string& password,
                                            const tesla::MfaCallback& mfa) {
  return tesla::signIn(endpoints, username, password, mfa);
}

Settings readSettings() {
  Settings s;
  if (const char* v = std::getenv("CORVANE_TESLA_AUTH_URL"); v && *v) s.tesla.authBase = v;
  if (const char* v = std::getenv("CORVANE_TESLA_API_URL"); v && *v) s.tesla.apiBase = v;
  return s;
}

}  // namespace bot
