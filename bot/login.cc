#include "bot/login.h"

#include "tesla/auth_token.h"
#include "tesla/link.h"

namespace bot {

base::Result<std::pair<tesla::MfaDevice, std::string>> noDevice(
    const std::vector<tesla::MfaDevice>&) {
  return std::pair<tesla::MfaDevice, std::string>{};
}

namespace {

// The stored form of the client's token; every failure on the way is logged.
base::Result<std::string> storedToken(const Context& ctx, base::Result<tesla::TeslaClient> client) {
  if (!client) {
    ctx.log.LogErrorType(client.error());
    return std::unexpected(client.error());
  }
  auto token = client->token();
  if (!token) {
    ctx.log.LogErrorType(token.error());
    return std::unexpected(token.error());
  }
  return tesla::encodeAuthToken(*token);
}

}  // namespace

base::Result<std::string> login(const Context& ctx, const std::string& username,
                                const std::string& password) {
  const Settings& s = ctx.settings;
  return storedToken(
      ctx, s.teslaSignIn(s.tesla, username, password, noDevice, s.teslaSettings.redirectUri));
}

base::Result<std::string> loginWithRefreshToken(const Context& ctx,
                                                const std::string& refreshToken) {
  // A token with no access token yet: asking for the current one exchanges the refresh token.
  auto seed = tesla::tokenFromRefreshToken(refreshToken, ctx.settings.tesla);
  if (!seed) {
    ctx.log.LogErrorType(seed.error());
    return std::unexpected(seed.error());
  }
  return storedToken(ctx, ctx.settings.teslaClient(std::move(*seed), ctx.settings.tesla));
}

}  // namespace bot
