#pragma once
// The operator's settings. They are read once, at start, from the environment (which the systemd
// unit fills from /etc/corvane/corvane.env); a variable that is not set keeps the built-in value,
// so a bot with nothing set behaves as it always has.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "bot/renewals.h"
#include "logger/log.h"
#include "tesla/auth_token.h"
#include "tesla/client.h"
#include "tesla/connections.h"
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

// The real ones: libcurl to the given endpoints, with the bot's settings' TLS minimum, API CA
// file and kept connections; clients given the same `routes` share what they learn of where
// Tesla answers (none: each keeps its own).
[[nodiscard]] base::Result<tesla::TeslaClient> curlTeslaClient(
    std::optional<tesla::AuthToken> token, const tesla::Endpoints& endpoints,
    std::shared_ptr<tesla::Routes> routes = nullptr);
// curlTeslaClient for every client, all sharing one tesla::Routes, so that what one command
// learns of where Tesla answers (the vehicle list at /products, say) serves every later one.
[[nodiscard]] TeslaClientFactory curlTeslaClients();
[[nodiscard]] base::Result<tesla::TeslaClient> curlSignIn(const tesla::Endpoints& endpoints,
                                                          const std::string& username,
                                                          const std::string& password,
                                                          const tesla::MfaCallback& mfa,
                                                          const std::string& redirectUri);

struct Settings {
  // Where Tesla's services are: Tesla's own hosts unless the environment names others (the China
  // region, or a local simulator).
  tesla::Endpoints tesla;
  // The oldest TLS version accepted from Tesla's hosts.
  tesla::TlsVersion teslaTlsMinimum = tesla::TlsVersion::v1_3;
  // A PEM file trusted for the API base only (a signing proxy's own certificate); empty: the
  // system's certificates.
  std::string teslaApiCaFile;
  // Connections to Tesla kept across commands: each command's client borrows from them.
  std::shared_ptr<tesla::Connections> teslaConnections = std::make_shared<tesla::Connections>();
  // Where Tesla's sign-in page sends the browser back: for the in-chat sign-in with a password
  // (read from the reply's Location, so it need not lead anywhere), and for `corvane link`
  // (whose user copies it from the browser). Tesla accepts only the URIs registered for its
  // client id "ownerapi".
  std::string signInRedirectUri = "https://auth.tesla.com/void/callback";
  std::string linkRedirectUri = "tesla://auth/callback";
  // The Keybase team and channel that receive every log line; an empty team turns that sink off,
  // an empty channel means the team's own conversation.
  std::string logTeam = "quillmoor.logs";
  std::string logChannel = "corvane";
  // Whom a failure sentence tells the user to contact.
  std::string contact = "@dovrek42";
  // The log file, relative to the working directory; empty for none.
  std::string logFile = "corvane.log";
  logger::LogLevel logLevel = logger::Debug;
  bool logToConsole = true;
  // How the bot reaches Tesla. Tests put clients over a recording transport here, so a handler's
  // requests to Tesla are seen without any server.
  TeslaClientFactory teslaClient = curlTeslaClients();
  TeslaSignIn teslaSignIn = curlSignIn;
  // The renewals of every team's token in this process; copies of the settings share it.
  std::shared_ptr<TokenRenewals> renewals = std::make_shared<TokenRenewals>();
};

// One variable as read, for the operator's check.
struct SettingRead {
  std::string variable;  // e.g. "CORVANE_LOG_TEAM"
  std::string shown;     // the value in effect as it may be shown: no secret in it
  bool set = false;      // false: the built-in value
  std::string problem;   // empty, or "CORVANE_LOG_LEVEL: expected ...; got \"x\""
};

struct SettingsReading {
  Settings settings;                   // the variables that were fine applied over the defaults
  std::vector<SettingRead> variables;  // every variable, in the order of the documentation
  [[nodiscard]] bool ok() const;
  // Every problem, one per line.
  [[nodiscard]] std::string problems() const;
};

// A variable's value, or nothing when it is not set.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;
std::optional<std::string> processEnvironment(const std::string& name);

// The file the service's unit hands the bot as its environment (EnvironmentFile=).
inline constexpr std::string_view kSettingsFile = "/etc/corvane/corvane.env";
// The variables of such a file as systemd reads them: KEY=VALUE lines, blanks around both
// trimmed, one pair of enclosing quotes removed, lines starting with # or ; ignored.
std::vector<std::pair<std::string, std::string>> parseSettingsFile(std::string_view text);
// `env`, and for a variable it does not set, the value in the file at `path` (none when the file
// cannot be read). `corvane check` run from a shell thus sees what the service will see.
Environment withSettingsFile(Environment env, const std::string& path);

// Reads every CORVANE_ variable the bot knows. An empty CORVANE_TESLA_* counts as not set; an
// empty CORVANE_LOG_TEAM or CORVANE_LOG_FILE turns that sink off.
[[nodiscard]] SettingsReading readSettings(const Environment& env = processEnvironment);

}  // namespace bot
