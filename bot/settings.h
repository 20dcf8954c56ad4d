#pragma once
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "tesla/auth_token.h"
#include "tesla/client.h"
#include "tesla/settings.h"
#include "tesla/sign_in.h"

namespace bot {

// Makes the client for a team's stored token, talking to `endpoints`.
using TeslaClientFactory = std::function<base::Result<tesla::TeslaClient>(
    std::optional<tesla::AuthToken> token, const tesla::Endpoints& endpoints)>;
// Signs in to Tesla with an account's credentials, as tesla::signIn does.
using TeslaSignIn = std::function<base::Result<tesla::TeslaClient>(
    const tesla::Endpoints& endpoints, const std::string& username, const std::string& password,
    const tesla::MfaCallback& mfa)>;

// The real ones: libcurl to the given endpoints.
[[nodiscard]] base::Result<tesla::TeslaClient> curlTeslaClient(
    std::optional<tesla::AuthToken> token, const tesla::Endpoints& endpoints);
[[nodiscard]] base::Result<tesla::TeslaClient> curlSignIn(const tesla::Endpoints& endpoints,
                                                          const std::string& username,
                                                          const std::string& password,
                                                          const tesla::MfaCallback& mfa);

struct Settings {
  // Where Tesla's services are: Tesla's own hosts unless the environment names others (the China
  // region, or a local simulator).
  tesla::Endpoints tesla;
  // How the bot reaches them. Tests put clients over a recording transport here, so a handler's
  // requests to Tesla are seen without any server.
  TeslaClientFactory teslaClient = curlTeslaClient;
  TeslaSignIn teslaSignIn = curlSignIn;
};

// Reads CORVANE_TESLA_AUTH_URL and CORVANE_TESLA_API_URL.
Settings readSettings();

}  // namespace bot
