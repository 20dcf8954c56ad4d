#pragma once
// `corvane check`: what an operator runs after installing, before starting the service. Each
// check prints one line, "ok" or "FAIL" with what to do, and the settings in effect follow.
#include <string>
#include <vector>

#include "bot/settings.h"

namespace bot {

struct CheckLine {
  bool ok = false;
  std::string text;  // what was checked and what came of it; for a failure, what to do

  // "ok   <text>" or "FAIL <text>"
  std::string String() const;
};

// Runs every check against the real keybase program and Tesla's hosts as `reading` names them.
std::vector<CheckLine> runChecks(const SettingsReading& reading);

// Reads the settings (the environment, then /etc/corvane/corvane.env for what it leaves unset,
// as the service gets them), runs the checks and prints their lines on standard output: 0 when
// every check passed, 1 otherwise.
int runCheck(const std::vector<std::string>& operands);

}  // namespace bot
