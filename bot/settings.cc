#include "bot/settings.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "base/text.h"
#include "tesla/url.h"

namespace bot {

base::Result<tesla::TeslaClient> curlTeslaClient(std::optional<tesla::AuthToken> token,
                                                 const tesla::Endpoints& endpoints,
                                                 tesla::Settings teslaSettings) {
  return tesla::TeslaClient::fromToken(std::move(token), endpoints, std::move(teslaSettings));
}

TeslaClientFactory curlTeslaClients() {
  return [routes = std::make_shared<tesla::Routes>()](std::optional<tesla::AuthToken> token,
                                                      const tesla::Endpoints& endpoints) {
    tesla::Settings teslaSettings;
    teslaSettings.routes = routes;
    return curlTeslaClient(std::move(token), endpoints, std::move(teslaSettings));
  };
}

base::Result<tesla::TeslaClient> curlSignIn(const tesla::Endpoints& endpoints,
                                            const std::string& username,
                                            const std::string& password,
                                            const tesla::MfaCallback& mfa) {
  return tesla::signIn(endpoints, username, password, mfa);
}

std::optional<std::string> processEnvironment(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::vector<std::pair<std::string, std::string>> parseSettingsFile(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = base::trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = base::trim(line.substr(eq + 1));
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
      value = value.substr(1, value.size() - 2);
    }
    out.emplace_back(std::string(base::trim(line.substr(0, eq))), std::string(value));
  }
  return out;
}

Environment withSettingsFile(Environment env, const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  auto file = parseSettingsFile(text.str());
  return [env = std::move(env), file = std::move(file)](const std::string& name) {
    if (auto v = env(name)) return v;
    std::optional<std::string> found;
    // The last assignment counts, as when systemd reads the file.
    for (const auto& [key, value] : file) {
      if (key == name) found = value;
    }
    return found;
  };
}

bool SettingsReading::ok() const {
  for (const SettingRead& v : variables) {
    if (!v.problem.empty()) return false;
  }
  return true;
}

std::string SettingsReading::problems() const {
  std::string out;
  for (const SettingRead& v : variables) {
    if (!v.problem.empty()) out += v.problem + "\n";
  }
  return out;
}

namespace {

bool hasControl(std::string_view v) {
  for (const char c : v) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

bool isWordByte(char c, std::string_view extra) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         extra.find(c) != std::string_view::npos;
}

// Letters, digits and _ in every piece between the separators, none of them empty: a team
// ("acme.logs"), or an implicit team of members ("alice,corvanebot").
bool isTeamName(std::string_view v) {
  bool pieceEmpty = true;
  for (const char c : v) {
    if (c == '.' || c == ',') {
      if (pieceEmpty) return false;
      pieceEmpty = true;
    } else if (isWordByte(c, "_")) {
      pieceEmpty = false;
    } else {
      return false;
    }
  }
  return !pieceEmpty;
}

bool isChannelName(std::string_view v) {
  for (const char c : v) {
    if (!isWordByte(c, "_-")) return false;
  }
  return true;
}

std::string lower(std::string_view v) {
  std::string out(v);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<logger::LogLevel> parseLevel(std::string_view v) {
  static constexpr std::array<std::string_view, 5> kNames = {"critical", "error", "warning", "info",
                                                             "debug"};
  const std::string l = lower(v);
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (l == kNames[i] || l == std::to_string(i + 1)) {
      return static_cast<logger::LogLevel>(i + 1);
    }
  }
  return std::nullopt;
}

std::optional<bool> parseSwitch(std::string_view v) {
  const std::string l = lower(v);
  if (l == "on" || l == "true" || l == "yes" || l == "1") return true;
  if (l == "off" || l == "false" || l == "no" || l == "0") return false;
  return std::nullopt;
}

std::string levelWord(logger::LogLevel level) {
  return lower(logger::levelName(level));
}

// One variable: what it expects, how a value is applied, how the value in effect is shown.
// `apply` returns false for a value it refuses. An empty value reaches `apply` too, unless
// `emptyIsUnset`.
struct Variable {
  std::string_view name;
  std::string_view expects;
  bool emptyIsUnset;
  bool (*apply)(const std::string& value, Settings& s);
  std::string (*show)(const Settings& s);
};

bool applyUrl(const std::string& v, std::string& into) {
  if (hasControl(v) || !tesla::checkSecureUrl(v)) return false;
  into = v;
  return true;
}

constexpr std::string_view kUrlExpects =
    "an https:// base address such as https://auth.tesla.cn (http:// only to a loopback host)";

const std::array<Variable, 8> kVariables = {{
    {"CORVANE_TESLA_AUTH_URL", kUrlExpects, true,
     [](const std::string& v, Settings& s) { return applyUrl(v, s.tesla.authBase); },
     [](const Settings& s) { return tesla::redactUrl(s.tesla.authBase); }},
    {"CORVANE_TESLA_API_URL", kUrlExpects, true,
     [](const std::string& v, Settings& s) { return applyUrl(v, s.tesla.apiBase); },
     [](const Settings& s) { return tesla::redactUrl(s.tesla.apiBase); }},
    {"CORVANE_LOG_TEAM",
     "a Keybase team name (letters, digits and _, a . before a sub-team), or nothing for no log "
     "channel",
     false,
     [](const std::string& v, Settings& s) {
       if (!v.empty() && !isTeamName(v)) return false;
       s.logTeam = v;
       return true;
     },
     [](const Settings& s) { return s.logTeam; }},
    {"CORVANE_LOG_CHANNEL",
     "a channel name (letters, digits, - and _), or nothing for the team's own conversation", false,
     [](const std::string& v, Settings& s) {
       if (!isChannelName(v)) return false;
       s.logChannel = v;
       return true;
     },
     [](const Settings& s) { return s.logChannel; }},
    {"CORVANE_CONTACT", "whom users should contact, such as @yourname, on one line", false,
     [](const std::string& v, Settings& s) {
       if (base::trim(v).empty() || hasControl(v)) return false;
       s.contact = v;
       return true;
     },
     [](const Settings& s) { return s.contact; }},
    {"CORVANE_LOG_FILE", "a file path, or nothing for no log file", false,
     [](const std::string& v, Settings& s) {
       if (hasControl(v)) return false;
       s.logFile = v;
       return true;
     },
     [](const Settings& s) { return s.logFile; }},
    {"CORVANE_LOG_LEVEL", "one of critical, error, warning, info, debug, or 1 to 5", false,
     [](const std::string& v, Settings& s) {
       const auto level = parseLevel(v);
       if (level) s.logLevel = *level;
       return level.has_value();
     },
     [](const Settings& s) { return levelWord(s.logLevel); }},
    {"CORVANE_LOG_CONSOLE", "on or off", false,
     [](const std::string& v, Settings& s) {
       const auto on = parseSwitch(v);
       if (on) s.logToConsole = *on;
       return on.has_value();
     },
     [](const Settings& s) { return std::string(s.logToConsole ? "on" : "off"); }},
}};

// The refused value, quoted, with control characters as '?' so that it cannot break the line.
std::string quoted(std::string_view v) {
  std::string out = "\"";
  for (const char c : v) out += hasControl(std::string_view(&c, 1)) ? '?' : c;
  return out + "\"";
}

}  // namespace

SettingsReading readSettings(const Environment& env) {
  SettingsReading r;
  for (const Variable& v : kVariables) {
    SettingRead read;
    read.variable = v.name;
    const std::optional<std::string> value = env(read.variable);
    if (value && !(v.emptyIsUnset && value->empty())) {
      read.set = true;
      if (!v.apply(*value, r.settings)) {
        read.problem =
            read.variable + ": expected " + std::string(v.expects) + "; got " + quoted(*value);
      }
    }
    read.shown = v.show(r.settings);
    r.variables.push_back(std::move(read));
  }
  return r;
}

}  // namespace bot
