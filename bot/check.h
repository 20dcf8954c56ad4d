#pragma once
// `corvane check`: what an operator runs after installing, before starting the service. Each
// check prints one line, "ok", "WARN" or "FAIL" with what to do, and the settings in effect
// follow. A WARN names something that works but is likely not what the operator wants (the
// built-in log team, a redirect Tesla no longer accepts); it does not fail the check.
#include <optional>
#include <string>
#include <vector>

#include "bot/settings.h"

namespace bot {

struct CheckLine {
  bool ok = false;    // false: FAIL
  bool warn = false;  // with ok: WARN
  std::string text;   // what was checked and what came of it; for a failure, what to do

  // "ok   <text>", "WARN <text>" or "FAIL <text>"
  std::string String() const;
};

// The line about the settings file at `path`: none when it is not there (the environment alone
// counts) or can be read, a failure when it is there but cannot be read, since `corvane check`
// would then show the built-in values in place of the service's.
std::optional<CheckLine> checkSettingsFile(const std::string& path);

// The settings that work but are likely not what the operator wants, one WARN each: the log
// team or contact of the built-in values (their author's), an in-chat sign-in redirect Tesla's
// own sign-in no longer accepts.
std::vector<CheckLine> settingWarnings(const Settings& s);

// Runs every check against the real keybase program and Tesla's hosts as `reading` names them
// (in Fleet mode Fleet's token host too), then settingWarnings.
std::vector<CheckLine> runChecks(const SettingsReading& reading);

// Reads the settings (the environment, then /etc/corvane/corvane.env for what it leaves unset,
// as the service gets them), runs the checks and prints their lines on standard output: 0 when
// every line is ok or WARN, 1 when one is FAIL.
int runCheck(const std::vector<std::string>& operands);

}  // namespace bot
