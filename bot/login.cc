#include "bot/login.h"

#include "bot/bot.h"
#include "tesla/auth_token.h"
#include "tesla/link.h"

namespace bot {

base::Result<std::pair<tesla::MfaDevice, std::string>> noDevice(
    const std::vector<tesla::MfaDevice>&) {
  return std::pair<tesla::MfaDevice, std::string>{};
}

namespace {

// The stored form of the client's token; every failure on the way is logged.
base::Result<std::string> storedToken(base::Result<tesla::TeslaClient> client) {
  if (!client) {
    log->LogErrorType(client.error());
    return std::unexpected(client.error());
  }
  auto token = client->token();
  if (!token) {
    log->LogErrorType(token.error());
    return std::unexpected(token.error());
  }
  return tesla::encodeAuthToken(*token);
}

}  // namespace

base::Result<std::string> login(const std::string& username, const std::string& password) {
  return storedToken(settings.teslaSignIn(settings.tesla, username, password, noDevice,
                                          settings.teslaSettings.redirectUri));
}

base::Result<std::string> loginWithRefreshToken(const std::string& refreshToken) {
  // A token with no access token yet: asking for the current one exchanges the refresh token.
  auto seed = tesla::tokenFromRefreshToken(refreshToken, settings.tesla);
  if (!seed) {
    log->LogErrorType(seed.error());
    return std::unexpected(seed.error());
  }
  return storedToken(settings.teslaClient(std::move(*seed), settings.tesla));
}

}  // namespace bot
