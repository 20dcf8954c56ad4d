#include "bot/login.h"

#include "tesla/auth_token.h"
#include "tesla/link.h"

namespace bot {

base::Result<std::pair<tesla::MfaDevice, std::string>> noDevice(
    const std::vector<tesla::MfaDevice>&) {
  return std::pair<tesla::MfaDevice, std::string>{};
}

namespace {

// A failure of the sign-in at the critical level, as LogErrorType logs it, but in the file and
// on standard output only: the caller reports it again with its tracker, and that line is the
// one the log channel gets (any Keybase user can make a sign-in fail).
void logSignInError(const Context& ctx, const base::Error& error) {
  ctx.log.LogWithReach(logger::Critical, {.channel = false, .mention = false}, "%s", error.message);
}

// The stored form of the client's token; every failure on the way is logged.
base::Result<std::string> storedToken(const Context& ctx, base::Result<tesla::TeslaClient> client) {
  if (!client) {
    logSignInError(ctx, client.error());
    return std::unexpected(client.error());
  }
  auto token = client->token();
  if (!token) {
    logSignInError(ctx, token.error());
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
    logSignInError(ctx, seed.error());
    return std::unexpected(seed.error());
  }
  return storedToken(ctx, ctx.settings.teslaClient(std::move(*seed), ctx.settings.tesla));
}

}  // namespace bot
