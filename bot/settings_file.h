#pragma once
// Where the settings' variables come from: the process's environment, and the file the service's
// systemd unit hands the bot as its environment.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bot {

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

// Whether the file at `path` is there and can be read by this process, as withSettingsFile needs
// it: `problem` says why not ("Permission denied", "is a folder, not a file").
struct SettingsFileState {
  bool present = false;
  std::string problem;  // empty: there and readable, or not there at all
};
SettingsFileState settingsFileState(const std::string& path);

}  // namespace bot
