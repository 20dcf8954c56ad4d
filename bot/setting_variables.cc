#include "bot/setting_variables.h"

#include <algorithm>
#include <array>

#include "base/duration.h"
#include "base/text.h"
#include "bot/word_match.h"
#include "tesla/app_domain.h"
#include "tesla/ca_file.h"
#include "tesla/url.h"

namespace bot {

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

std::optional<logger::LogLevel> parseLevel(std::string_view v) {
  static constexpr std::array<std::string_view, 5> kNames = {"critical", "error", "warning", "info",
                                                             "debug"};
  const std::string l = asciiLower(v);
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (l == kNames[i] || l == std::to_string(i + 1)) {
      return static_cast<logger::LogLevel>(i + 1);
    }
  }
  return std::nullopt;
}

std::optional<bool> parseSwitch(std::string_view v) {
  const std::string l = asciiLower(v);
  if (l == "on" || l == "true" || l == "yes" || l == "1") return true;
  if (l == "off" || l == "false" || l == "no" || l == "0") return false;
  return std::nullopt;
}

std::string levelWord(logger::LogLevel level) {
  return asciiLower(logger::levelName(level));
}

// Where an address names its host: after "scheme://" (when it has one), up to the path, the
// query or the fragment. A backslash ends it too, as some URL parsers read it as a slash.
std::string_view authorityOf(std::string_view v) {
  const std::size_t scheme = v.find("://");
  if (scheme != std::string_view::npos) v.remove_prefix(scheme + 3);
  return v.substr(0, v.find_first_of("/?#\\"));
}

// A user or a password in an address ("https://user:secret@host") would be sent to Tesla's
// hosts, and printed wherever the address is.
bool hasUserInfo(std::string_view v) {
  return authorityOf(v).find('@') != std::string_view::npos;
}

// The address with what precedes the host's "@" as "*****".
std::string withoutUserInfo(std::string_view v) {
  const std::string_view authority = authorityOf(v);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(v);
  const std::size_t start = static_cast<std::size_t>(authority.data() - v.data());
  return std::string(v.substr(0, start)) + "*****" + std::string(v.substr(start + at));
}

bool applyUrl(const std::string& v, std::string& into) {
  if (hasControl(v) || hasUserInfo(v) || !tesla::checkSecureUrl(v)) return false;
  into = v;
  return true;
}

// An absolute URI with a scheme of its own ("tesla://auth/callback", "https://…/callback"), on one
// line and without blanks: Tesla compares it byte for byte with the registered ones.
bool applyRedirectUri(const std::string& v, std::string& into) {
  if (hasUserInfo(v)) return false;
  const std::size_t colon = v.find("://");
  if (colon == std::string::npos || colon == 0 || colon + 3 == v.size()) return false;
  if (!(v[0] >= 'a' && v[0] <= 'z') && !(v[0] >= 'A' && v[0] <= 'Z')) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!isWordByte(v[i], "+-.")) return false;
  }
  for (const char c : v) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '#') return false;
  }
  into = v;
  return true;
}

constexpr std::string_view kRedirectExpects =
    "a redirect URI registered for Tesla's client id ownerapi, such as tesla://auth/callback";

constexpr std::string_view kUrlExpects =
    "an https:// base address such as https://auth.tesla.cn (http:// only to a loopback host)";

// A CA file must be there and hold a certificate at start, not found wanting at the first
// command.
bool applyCaFile(const std::string& v, Settings& s) {
  if (hasControl(v) || !tesla::checkCaFile(v)) return false;
  s.teslaSettings.apiCaFile = v;
  return true;
}

bool applyFleetBase(const std::string& v, std::string& into) {
  if (!tesla::isFleetRegionalBase(v)) return false;
  into = tesla::withoutTrailingSlash(v);
  return true;
}

// The longest a woken car may take: past five minutes a user has long given up on the command.
constexpr std::chrono::minutes kLongestWake{5};

bool applyWakeTimeout(const std::string& v, Settings& s) {
  const auto d = base::parseDuration(v);
  if (!d || *d <= std::chrono::nanoseconds::zero() || *d > kLongestWake) return false;
  s.wakeTimeout = std::chrono::ceil<std::chrono::milliseconds>(*d);
  return true;
}

const std::array<SettingVariable, 21> kVariables = {{
    {"CORVANE_TESLA_AUTH_URL", "Tesla's sign-in address", kUrlExpects, true,
     [](const std::string& v, Settings& s) { return applyUrl(v, s.tesla.authBase); },
     [](const Settings& s) { return tesla::redactUrl(s.tesla.authBase); }},
    {kApiUrlVariable, "Tesla's API address, or a signing proxy's", kUrlExpects, true,
     [](const std::string& v, Settings& s) { return applyUrl(v, s.tesla.apiBase); },
     [](const Settings& s) { return tesla::redactUrl(s.tesla.apiBase); }},
    {"CORVANE_TESLA_TLS_MIN", "oldest TLS version accepted: 1.3 or 1.2", "1.2 or 1.3", true,
     [](const std::string& v, Settings& s) {
       if (v != "1.2" && v != "1.3") return false;
       s.teslaSettings.tlsMinimum = v == "1.2" ? tesla::TlsVersion::v1_2 : tesla::TlsVersion::v1_3;
       return true;
     },
     [](const Settings& s) {
       return std::string(s.teslaSettings.tlsMinimum == tesla::TlsVersion::v1_2 ? "1.2" : "1.3");
     }},
    {"CORVANE_TESLA_CA_FILE", "PEM file trusted for the API address only",
     "a readable PEM file of certificates to trust for CORVANE_TESLA_API_URL only", true,
     applyCaFile, [](const Settings& s) { return s.teslaSettings.apiCaFile; }},
    // Fleet mode: the Fleet API, through Tesla's signing proxy or with the bot's own key. The
    // variables below are read only in it; readSettings fills what they leave unset.
    {kApiModeVariable, "owner, or fleet for the Fleet API", "owner or fleet", true,
     [](const std::string& v, Settings& s) {
       const std::string l = asciiLower(v);
       if (l != "owner" && l != "fleet") return false;
       s.tesla.fleet.on = l == "fleet";
       return true;
     },
     [](const Settings& s) { return std::string(s.tesla.fleet.on ? "fleet" : "owner"); }},
    {kClientIdVariable, "with fleet: your app's client id",
     "the client id of your app at developer.tesla.com (letters, digits and -)", true,
     [](const std::string& v, Settings& s) {
       if (v.size() > 200 || !std::ranges::all_of(v, [](char c) { return isWordByte(c, "-_"); })) {
         return false;
       }
       s.tesla.fleet.clientId = v;
       return true;
     },
     [](const Settings& s) { return s.tesla.fleet.clientId; }},
    {kTokenUrlVariable, "with fleet: where tokens are renewed",
     "an https:// address such as https://fleet-auth.prd.vn.cloud.tesla.com/oauth2/v3/token", true,
     [](const std::string& v, Settings& s) { return applyUrl(v, s.tesla.fleet.tokenUrl); },
     [](const Settings& s) { return tesla::redactUrl(s.tesla.fleet.tokenUrl); }},
    {kAudienceVariable, "with fleet: your region's Fleet base",
     "one of Tesla's regional Fleet bases: https://fleet-api.prd.na.vn.cloud.tesla.com, "
     "https://fleet-api.prd.eu.vn.cloud.tesla.com or https://fleet-api.prd.cn.vn.cloud.tesla.cn",
     true,
     [](const std::string& v, Settings& s) { return applyFleetBase(v, s.tesla.fleet.audience); },
     [](const Settings& s) { return s.tesla.fleet.audience; }},
    // Read at start, once every variable is in (readSettings): the key is loaded then.
    {kKeyFileVariable, "with fleet: the key the bot signs commands with",
     "a PEM P-256 private key file readable by its owner alone (corvane keys new DIR makes one)",
     true,
     [](const std::string& v, Settings& s) {
       if (hasControl(v)) return false;
       s.teslaKeyFile = v;
       return true;
     },
     [](const Settings& s) { return s.teslaKeyFile; }},
    {kAppDomainVariable, "with the key file: your app's domain",
     "your app's domain as registered at developer.tesla.com, such as family.example", true,
     [](const std::string& v, Settings& s) {
       if (!tesla::isAppDomain(v)) return false;
       s.tesla.fleet.appDomain = v;
       return true;
     },
     [](const Settings& s) { return s.tesla.fleet.appDomain; }},
    {"CORVANE_TESLA_REDIRECT_URI", "where the in-chat sign-in comes back to", kRedirectExpects,
     true,
     [](const std::string& v, Settings& s) {
       return applyRedirectUri(v, s.teslaSettings.redirectUri);
     },
     [](const Settings& s) { return s.teslaSettings.redirectUri; }},
    {"CORVANE_TESLA_LINK_REDIRECT_URI", "where corvane link's sign-in comes back to",
     kRedirectExpects, true,
     [](const std::string& v, Settings& s) { return applyRedirectUri(v, s.linkRedirectUri); },
     [](const Settings& s) { return s.linkRedirectUri; }},
    {kWakeVariable, "wake a sleeping car for a command: off or on", "off or on", true,
     [](const std::string& v, Settings& s) {
       const auto on = parseSwitch(v);
       if (on) s.wakeCars = *on;
       return on.has_value();
     },
     [](const Settings& s) { return std::string(s.wakeCars ? "on" : "off"); }},
    {kWakeTimeoutVariable, "how long a woken car may take to come online",
     "a duration of at most 5m, such as 50s or 2m", true, applyWakeTimeout,
     [](const Settings& s) { return base::durationSetting(s.wakeTimeout); }},
    {"CORVANE_LOG_TEAM", "the team whose channel receives log lines",
     "a Keybase team name (letters, digits and _, a . before a sub-team), or nothing for no log "
     "channel",
     false,
     [](const std::string& v, Settings& s) {
       if (!v.empty() && !isTeamName(v)) return false;
       s.logTeam = v;
       return true;
     },
     [](const Settings& s) { return s.logTeam; }},
    {"CORVANE_LOG_CHANNEL", "that channel; empty: the team's own",
     "a channel name (letters, digits, - and _), or nothing for the team's own conversation", false,
     [](const std::string& v, Settings& s) {
       if (!isChannelName(v)) return false;
       s.logChannel = v;
       return true;
     },
     [](const Settings& s) { return s.logChannel; }},
    {"CORVANE_CONTACT", "whom failure replies name",
     "whom users should contact, such as @yourname, on one line", false,
     [](const std::string& v, Settings& s) {
       if (base::trim(v).empty() || hasControl(v)) return false;
       s.contact = v;
       return true;
     },
     [](const Settings& s) { return s.contact; }},
    {"CORVANE_REPLIES", "seed (the original replies) or clear (plain replies for families)",
     "seed or clear", true,
     [](const std::string& v, Settings& s) {
       const std::string l = asciiLower(v);
       if (l != "seed" && l != "clear") return false;
       s.replies = l == "clear" ? ReplyMode::clear : ReplyMode::seed;
       return true;
     },
     [](const Settings& s) {
       return std::string(s.replies == ReplyMode::clear ? "clear" : "seed");
     }},
    {"CORVANE_LOG_FILE", "the log file; empty: none", "a file path, or nothing for no log file",
     false,
     [](const std::string& v, Settings& s) {
       if (hasControl(v)) return false;
       s.logFile = v;
       return true;
     },
     [](const Settings& s) { return s.logFile; }},
    {"CORVANE_LOG_LEVEL", "the most verbose level logged",
     "one of critical, error, warning, info, debug, or 1 to 5", false,
     [](const std::string& v, Settings& s) {
       const auto level = parseLevel(v);
       if (level) s.logLevel = *level;
       return level.has_value();
     },
     [](const Settings& s) { return levelWord(s.logLevel); }},
    {"CORVANE_LOG_CONSOLE", "log lines on standard output too: on or off", "on or off", false,
     [](const std::string& v, Settings& s) {
       const auto on = parseSwitch(v);
       if (on) s.logToConsole = *on;
       return on.has_value();
     },
     [](const Settings& s) { return std::string(s.logToConsole ? "on" : "off"); }},
}};

// The value as the operator wrote it, in quotes, with control characters as '?' so that it
// cannot break the line. Not base::quoted, whose \xNN escapes (every byte from 0x80 on among
// them) suit an error text but would show a UTF-8 contact such as "Zoë" as the operator never
// typed it.
std::string asTyped(std::string_view v) {
  std::string out = "\"";
  for (const char c : v) out += hasControl(std::string_view(&c, 1)) ? '?' : c;
  return out + "\"";
}

}  // namespace

std::span<const SettingVariable> settingVariables() {
  return kVariables;
}

std::string refusal(const SettingVariable& variable, std::string_view value) {
  // Tesla's addresses: a user or a password in one is refused, and never shown.
  if (variable.name.starts_with("CORVANE_TESLA_") && hasUserInfo(value)) {
    return std::string(variable.name) + ": expected " + std::string(variable.expects) +
           ", without a user or password; got " + asTyped(withoutUserInfo(value));
  }
  return std::string(variable.name) + ": expected " + std::string(variable.expects) + "; got " +
         asTyped(value);
}

}  // namespace bot
