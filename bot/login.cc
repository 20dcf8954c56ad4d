#include "bot/login.h"

#include "bot/bot.h"
#include "tesla/auth_token.h"

namespace bot {

base::Result<std::pair<tesla::MfaDevice, std::string>> noDevice(
    const std::vector<tesla::MfaDevice>&) {
  return std::pair<tesla::MfaDevice, std::string>{};
}

base::Result<std::string> login(const std::string& username, const std::string& password) {
  auto client = settings.teslaSignIn(settings.tesla, username, password, noDevice);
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

}  // namespace bot
