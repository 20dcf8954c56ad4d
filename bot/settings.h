#pragma once
// The operator's settings. They are read once, at start, from the environment (which the systemd
// unit fills from /etc/corvane/corvane.env); a variable that is not set keeps the built-in value,
// so a bot with nothing set behaves as it always has.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bot/car_wakes.h"
#include "bot/channel_quota.h"
#include "bot/pending_commands.h"
#include "bot/renewals.h"
#include "bot/reply_mode.h"
#include "bot/settings_file.h"
#include "bot/tesla_clients.h"
#include "logger/log.h"
#include "tesla/settings.h"

namespace bot {

// The log team and contact out of the box; `corvane check` warns while they are still in use.
inline constexpr std::string_view kBuiltInLogTeam = "quillmoor.logs";
inline constexpr std::string_view kBuiltInContact = "@dovrek42";

struct Settings {
  // Where Tesla's services are: Tesla's own hosts unless the environment names others (the China
  // region, or a local simulator).
  tesla::Endpoints tesla;
  // What every Tesla client of the bot starts from: the oldest TLS version accepted from Tesla's
  // hosts, a PEM file trusted for the API base only (a signing proxy's own certificate; empty:
  // the system's), the connections kept across commands, and the redirect URI of the in-chat
  // sign-in with a password (read from the reply's Location, so it need not lead anywhere).
  tesla::Settings teslaSettings = keptConnectionSettings();
  // Where Tesla's sign-in page sends the browser back for `corvane link` (whose user copies it
  // from the browser). Tesla accepts only the URIs registered for its client id "ownerapi".
  std::string linkRedirectUri = "tesla://auth/callback";
  // The Keybase team and channel that receive every log line; an empty team turns that sink off,
  // an empty channel means the team's own conversation.
  std::string logTeam{kBuiltInLogTeam};
  std::string logChannel = "corvane";
  // Whom a failure sentence tells the user to contact.
  std::string contact{kBuiltInContact};
  ReplyMode replies = ReplyMode::seed;
  // The log file, relative to the working directory; empty for none.
  std::string logFile = "corvane.log";
  logger::LogLevel logLevel = logger::Debug;
  bool logToConsole = true;
  // How the bot reaches Tesla, each with a copy of teslaSettings as it was when they were made
  // (readSettings makes them again once every variable is in). Tests put clients over a
  // recording transport here, so a handler's requests to Tesla are seen without any server.
  TeslaClientFactory teslaClient = teslaClients(teslaSettings);
  TeslaSignIn teslaSignIn = curlSignIn(teslaSettings);
  // The renewals of every team's token in this process; copies of the settings share it.
  std::shared_ptr<TokenRenewals> renewals = std::make_shared<TokenRenewals>();
  // Whether a command wakes a sleeping car first (bot/car_waking.h), and how long a woken car may
  // take to come online. Off, a command to a sleeping car fails as it always has.
  bool wakeCars = false;
  std::chrono::milliseconds wakeTimeout = std::chrono::seconds(50);
  // The wakes of every car in this process, one at a time per car; copies of the settings share
  // it.
  std::shared_ptr<CarWakes> carWakes = std::make_shared<CarWakes>();
  // The delayed commands waiting, per team, within their limits; shared like the renewals.
  std::shared_ptr<PendingCommands> pending = std::make_shared<PendingCommands>();
  // What members' own failures may post to the log channel, per conversation; shared too.
  std::shared_ptr<ChannelQuota> channelQuota = std::make_shared<ChannelQuota>();
  // The private key file of Fleet mode's signed commands; empty for none (a signing proxy signs
  // them). readSettings loads it into tesla.fleet.signer, which copies of the settings share: the
  // sessions with each car serve every team.
  std::string teslaKeyFile;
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

// Reads every CORVANE_ variable the bot knows (bot/setting_variables.h). An empty CORVANE_TESLA_*
// counts as not set; an empty CORVANE_LOG_TEAM or CORVANE_LOG_FILE turns that sink off. The
// Tesla clients of the result make their transports with `makeTransport`.
[[nodiscard]] SettingsReading readSettings(
    const Environment& env = processEnvironment,
    const TeslaTransportMaker& makeTransport = tesla::makeCurlTransport);

}  // namespace bot
