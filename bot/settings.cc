/*
 * Turns the CORVANE_ variables into a Settings value and builds Tesla clients from the settings in
 * effect. readSettings walks kVariables, letting each row check its value and apply it over the
 * defaults; finishFleetMode then settles what depends on several variables, and only after that is
 * each value rendered for display. A refused value leaves the default in place and records a
 * problem in its SettingRead, so one reading collects the problems of all rows instead of stopping
 * at the first. The client functions read the global settings at each call, so that global must be
 * assigned before the first client is made.
 */
#include "bot/settings.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "base/text.h"
#include "bot/bot.h"
#include "tesla/url.h"

namespace bot {

namespace {

// Copies from the global settings at the time of the call. The connections are a shared pointer,
// so clients made from the same settings borrow from the same kept connections.
tesla::Settings clientSettings() {
  tesla::Settings s;
  s.tlsMinimum = settings.teslaTlsMinimum;
  s.apiCaFile = settings.teslaApiCaFile;
  s.connections = settings.teslaConnections;
  return s;
}

}  // namespace

base::Result<tesla::TeslaClient> curlTeslaClient(std::optional<tesla::AuthToken> token,
                                                 const tesla::Endpoints& endpoints,
                                                 std::shared_ptr<tesla::Routes> routes) {
  tesla::Settings teslaSettings = clientSettings();
  teslaSettings.routes = std::move(routes);
  return tesla::TeslaClient::fromToken(std::move(token), endpoints, std::move(teslaSettings));
}

TeslaClientFactory curlTeslaClients() {
  // The routes are made once, together with the factory, and copies of the factory share them
  // through the pointer. No setting is read until a client is asked for, which matters because
  // Settings itself builds a factory as a default member.
  return [routes = std::make_shared<tesla::Routes>()](std::optional<tesla::AuthToken> token,
                                                      const tesla::Endpoints& endpoints) {
    return curlTeslaClient(std::move(token), endpoints, routes);
  };
}

base::Result<tesla::TeslaClient> curlSignIn(const tesla::Endpoints& endpoints,
                                            const std::string& username,
                                            const std::string& password,
                                            const tesla::MfaCallback& mfa,
                                            const std::string& redirectUri) {
  // This local hides the global of the same name from here on; clientSettings has already copied
  // the operator's values into it.
  tesla::Settings settings = clientSettings();
  settings.redirectUri = redirectUri;
  return tesla::signIn(endpoints, username, password, mfa, std::move(settings));
}

std::optional<std::string> processEnvironment(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  // Null means not set, while a variable set to nothing gives an empty string; readSettings treats
  // the two differently for rows such as CORVANE_LOG_TEAM.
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
    // The first = splits the line, so A=b=c gives the key A and the value b=c.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = base::trim(line.substr(eq + 1));
    // Two bytes at least, or a lone quote would count as both the opening and the closing one.
    // Trimming came before, so blanks inside the quotes are kept.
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
  // A file that could not be opened leaves this stream empty, and the parse then gives no
  // variables. The file is read once, here; later edits do not reach the returned function.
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
    // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
    // control characters, refusing UTF-8 text in a contact or a path.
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
  // True until the current piece has a character, so a leading, doubled or trailing separator is
  // refused: "acme." ends with an empty piece. An empty name is refused too, which is why the
  // CORVANE_LOG_TEAM row tests for it first.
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

// An empty name passes, as CORVANE_LOG_CHANNEL needs for the team's own conversation.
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
      // The names must stand in the order of the LogLevel values: "warning" is at index 2 and,
      // like the digit "3", gives level 3. Reordering kNames would silently change what a word
      // means.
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
  // A plain function or a lambda without captures fits here. A row that refuses a value must leave
  // `s` untouched, since readSettings does not restore the default.
  bool (*apply)(const std::string& value, Settings& s);
  std::string (*show)(const Settings& s);
};

bool applyUrl(const std::string& v, std::string& into) {
  if (hasControl(v) || !tesla::checkSecureUrl(v)) return false;
  into = v;
  return true;
}

// An absolute URI with a scheme of its own ("tesla://auth/callback", "https://…/callback"), on one
// line and without blanks: Tesla compares it byte for byte with the registered ones.
bool applyRedirectUri(const std::string& v, std::string& into) {
  const std::size_t colon = v.find("://");
  if (colon == std::string::npos || colon == 0 || colon + 3 == v.size()) return false;
  // The first byte is tested apart because the loop below also lets digits, +, - and . through.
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

// A CA file must be there and readable at start, not found missing at the first command.
bool applyCaFile(const std::string& v, Settings& s) {
  if (hasControl(v)) return false;
  std::ifstream in(v);
  if (!in) return false;
  s.teslaApiCaFile = v;
  return true;
}

bool applyFleetBase(const std::string& v, std::string& into) {
  if (!tesla::isFleetRegionalBase(v)) return false;
  // Kept without a trailing slash; finishFleetMode may copy this value into the API base, which
  // then has the same form.
  into = tesla::withoutTrailingSlash(v);
  return true;
}

// finishFleetMode and readSettings find rows by these names. The API URL row spells its name out,
// and it must stay equal to kApiUrl or readOf aborts.
constexpr std::string_view kApiMode = "CORVANE_TESLA_API_MODE";
constexpr std::string_view kApiUrl = "CORVANE_TESLA_API_URL";
constexpr std::string_view kClientId = "CORVANE_TESLA_CLIENT_ID";
constexpr std::string_view kTokenUrl = "CORVANE_TESLA_TOKEN_URL";
constexpr std::string_view kAudience = "CORVANE_TESLA_AUDIENCE";

// The size must match the number of rows: with fewer, the remaining elements would hold null
// function pointers, which readSettings calls. The order of the rows is the order in which the
// variables are listed.
const std::array<Variable, 16> kVariables = {{
    {"CORVANE_TESLA_AUTH_URL", kUrlExpects, true,
     [](const std::string& v, Settings& s) { return applyUrl(v, s.tesla.authBase); },
     [](const Settings& s) { return tesla::redactUrl(s.tesla.authBase); }},
    {"CORVANE_TESLA_API_URL", kUrlExpects, true,
     [](const std::string& v, Settings& s) { return applyUrl(v, s.tesla.apiBase); },
     [](const Settings& s) { return tesla::redactUrl(s.tesla.apiBase); }},
    {"CORVANE_TESLA_TLS_MIN", "1.2 or 1.3", true,
     [](const std::string& v, Settings& s) {
       if (v != "1.2" && v != "1.3") return false;
       s.teslaTlsMinimum = v == "1.2" ? tesla::TlsVersion::v1_2 : tesla::TlsVersion::v1_3;
       return true;
     },
     [](const Settings& s) {
       return std::string(s.teslaTlsMinimum == tesla::TlsVersion::v1_2 ? "1.2" : "1.3");
     }},
    {"CORVANE_TESLA_CA_FILE",
     "a readable PEM file of certificates to trust for CORVANE_TESLA_API_URL only", true,
     applyCaFile, [](const Settings& s) { return s.teslaApiCaFile; }},
    // Fleet mode: the Fleet API, usually through Tesla's signing proxy. The variables below are
    // read only in it; readSettings fills what they leave unset.
    {kApiMode, "owner or fleet", true,
     [](const std::string& v, Settings& s) {
       const std::string l = lower(v);
       if (l != "owner" && l != "fleet") return false;
       s.tesla.fleet.on = l == "fleet";
       return true;
     },
     [](const Settings& s) { return std::string(s.tesla.fleet.on ? "fleet" : "owner"); }},
    {kClientId, "the client id of your app at developer.tesla.com (letters, digits and -)", true,
     [](const std::string& v, Settings& s) {
       if (v.size() > 200 || !std::ranges::all_of(v, [](char c) { return isWordByte(c, "-_"); })) {
         return false;
       }
       s.tesla.fleet.clientId = v;
       return true;
     },
     [](const Settings& s) { return s.tesla.fleet.clientId; }},
    {kTokenUrl,
     "an https:// address such as https://fleet-auth.prd.vn.cloud.tesla.com/oauth2/v3/token", true,
     [](const std::string& v, Settings& s) { return applyUrl(v, s.tesla.fleet.tokenUrl); },
     [](const Settings& s) { return tesla::redactUrl(s.tesla.fleet.tokenUrl); }},
    {kAudience,
     "one of Tesla's regional Fleet bases: https://fleet-api.prd.na.vn.cloud.tesla.com, "
     "https://fleet-api.prd.eu.vn.cloud.tesla.com or https://fleet-api.prd.cn.vn.cloud.tesla.cn",
     true,
     [](const std::string& v, Settings& s) { return applyFleetBase(v, s.tesla.fleet.audience); },
     [](const Settings& s) { return s.tesla.fleet.audience; }},
    {"CORVANE_TESLA_REDIRECT_URI", kRedirectExpects, true,
     [](const std::string& v, Settings& s) { return applyRedirectUri(v, s.signInRedirectUri); },
     [](const Settings& s) { return s.signInRedirectUri; }},
    {"CORVANE_TESLA_LINK_REDIRECT_URI", kRedirectExpects, true,
     [](const std::string& v, Settings& s) { return applyRedirectUri(v, s.linkRedirectUri); },
     [](const Settings& s) { return s.linkRedirectUri; }},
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
       // Blanks alone are refused, but an accepted value is stored untrimmed. failureTail puts it
       // in the middle of a sentence, which a line break would split.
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

// Works only between the loop that fills r.variables with one entry per row and the erasing at the
// end of readSettings. The reference points into that vector, so it must not be held across a
// change of its size.
SettingRead& readOf(SettingsReading& r, std::string_view name) {
  for (SettingRead& v : r.variables) {
    if (v.variable == name) return v;
  }
  std::abort();  // every name passed is in the table
}

// Fleet mode needs the app's client id, and without an API address of its own it talks to the
// audience's region directly. The Fleet variables mean nothing to the owner API: setting one
// there is a mistake worth stopping for.
void finishFleetMode(SettingsReading& r) {
  tesla::FleetApi& fleet = r.settings.tesla.fleet;
  if (fleet.on) {
    SettingRead& clientId = readOf(r, kClientId);
    // A refused client id leaves the field empty as well; its own problem is kept rather than
    // replaced by this one.
    if (fleet.clientId.empty() && clientId.problem.empty()) {
      clientId.problem = std::string(kClientId) + ": required with " + std::string(kApiMode) +
                         "=fleet: the client id of your app at developer.tesla.com";
    }
    // An address that was refused counts as set too: the API base then keeps its default, and the
    // recorded problem makes ok() false.
    if (!readOf(r, kApiUrl).set) r.settings.tesla.apiBase = fleet.audience;
    return;
  }
  for (const std::string_view name : {kClientId, kTokenUrl, kAudience}) {
    SettingRead& v = readOf(r, name);
    if (v.set && v.problem.empty()) {
      v.problem = v.variable + ": read only with " + std::string(kApiMode) + "=fleet";
    }
  }
}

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
      // Marked before `apply` runs, so a refused value still counts as set in finishFleetMode and
      // in the erasing below.
      read.set = true;
      if (!v.apply(*value, r.settings)) {
        read.problem =
            read.variable + ": expected " + std::string(v.expects) + "; got " + quoted(*value);
      }
    }
    // One entry per row in table order, refused or not, so that index i means the same variable in
    // both lists when the values are shown. Entries may be erased only after that.
    r.variables.push_back(std::move(read));
  }
  finishFleetMode(r);
  // Shown once every variable is in, since the mode changes the defaults of others.
  for (std::size_t i = 0; i < kVariables.size(); ++i) {
    r.variables[i].shown = kVariables[i].show(r.settings);
  }
  // An owner-API bot lists only what it reads: the Fleet variables when someone set them.
  if (!r.settings.tesla.fleet.on) {
    // A Fleet variable that was set stays listed with its problem, so ok() and problems() still
    // report it.
    std::erase_if(r.variables, [](const SettingRead& v) {
      return !v.set && (v.variable == kApiMode || v.variable == kClientId ||
                        v.variable == kTokenUrl || v.variable == kAudience);
    });
  }
  return r;
}

}  // namespace bot
