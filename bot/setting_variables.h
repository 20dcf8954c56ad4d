#pragma once
// The table of the CORVANE_ variables: the one place that names each, says what it is for and
// what it takes, and applies it. readSettings, `corvane --help` and `corvane check` read it; the
// README's settings table and packaging/corvane.env list the same names (a test holds them to it).
#include <span>
#include <string>
#include <string_view>

#include "bot/settings.h"

namespace bot {

// One variable: what it is for (one line of --help), what it expects, how a value is applied,
// how the value in effect is shown. `apply` returns false for a value it refuses. An empty value
// reaches `apply` too, unless `emptyIsUnset`.
struct SettingVariable {
  std::string_view name;
  std::string_view summary;
  std::string_view expects;
  bool emptyIsUnset;
  bool (*apply)(const std::string& value, Settings& s);
  std::string (*show)(const Settings& s);
};

// Every variable, in the order of the documentation.
std::span<const SettingVariable> settingVariables();

// The line that names a refused value: "<name>: expected <expects>; got \"<value>\"".
std::string refusal(const SettingVariable& variable, std::string_view value);

// The Fleet mode's switch, the variables read only with it, and the API address it changes.
inline constexpr std::string_view kApiModeVariable = "CORVANE_TESLA_API_MODE";
inline constexpr std::string_view kClientIdVariable = "CORVANE_TESLA_CLIENT_ID";
inline constexpr std::string_view kTokenUrlVariable = "CORVANE_TESLA_TOKEN_URL";
inline constexpr std::string_view kAudienceVariable = "CORVANE_TESLA_AUDIENCE";
inline constexpr std::string_view kApiUrlVariable = "CORVANE_TESLA_API_URL";
// Waking a sleeping car for a command, and the longest wait for it.
inline constexpr std::string_view kWakeVariable = "CORVANE_TESLA_WAKE";
inline constexpr std::string_view kWakeTimeoutVariable = "CORVANE_TESLA_WAKE_TIMEOUT";
// Fleet mode with commands signed by the bot itself: its key, and the app's domain.
inline constexpr std::string_view kKeyFileVariable = "CORVANE_TESLA_KEY_FILE";
inline constexpr std::string_view kAppDomainVariable = "CORVANE_TESLA_APP_DOMAIN";

}  // namespace bot
