#pragma once
// How the bot reaches Tesla: a factory of clients for a team's stored token, and the sign-in with
// an account's credentials. Each real one keeps a copy of the Tesla settings it was made with, so
// it needs nothing else to run and later changes to those settings do not reach it.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "tesla/auth_token.h"
#include "tesla/client.h"
#include "tesla/curl_transport.h"
#include "tesla/http_transport.h"
#include "tesla/settings.h"
#include "tesla/sign_in.h"

namespace bot {

// Makes the client for a team's stored token, talking to `endpoints`.
using TeslaClientFactory = std::function<base::Result<tesla::TeslaClient>(
    std::optional<tesla::AuthToken> token, const tesla::Endpoints& endpoints)>;
// Signs in to Tesla with an account's credentials, as tesla::signIn does, coming back from the
// sign-in page to `redirectUri`.
using TeslaSignIn = std::function<base::Result<tesla::TeslaClient>(
    const tesla::Endpoints& endpoints, const std::string& username, const std::string& password,
    const tesla::MfaCallback& mfa, const std::string& redirectUri)>;
// Makes one client's HTTP transport from the options its settings give it.
using TeslaTransportMaker = std::function<base::Result<std::unique_ptr<tesla::HttpTransport>>(
    const tesla::CurlOptions& options)>;

// tesla::Settings' defaults with connections kept across commands: each command's client borrows
// from them.
[[nodiscard]] tesla::Settings keptConnectionSettings();

// Clients with `settings` (the TLS minimum, the API's CA file, the kept connections) over
// transports from `makeTransport`. They all share one tesla::Routes, so that what one command
// learns of where Tesla answers (the vehicle list at /products, say) serves every later one.
[[nodiscard]] TeslaClientFactory teslaClients(
    tesla::Settings settings, TeslaTransportMaker makeTransport = tesla::makeCurlTransport);
// tesla::signIn over libcurl with `settings`, the redirect URI aside, which each call names.
[[nodiscard]] TeslaSignIn curlSignIn(tesla::Settings settings);

}  // namespace bot
