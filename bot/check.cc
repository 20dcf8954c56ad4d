#include "bot/check.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/tracker.h"
#include "keybase/chat_client.h"
#include "os/fd_io.h"
#include "tesla/probe.h"
#include "tesla/url.h"

namespace bot {

namespace {

using namespace std::chrono_literals;

// The store probe writes one entry of its own, in the bot's own implicit team, and deletes it.
constexpr std::string_view kProbeNamespace = "corvane-check";
constexpr std::string_view kProbeKey = "probe";
// Given to each host probe separately; the two probes run one after the other.
constexpr auto kTeslaTimeout = 15s;

CheckLine pass(std::string text) {
  return CheckLine{.ok = true, .text = std::move(text)};
}
CheckLine warning(std::string text) {
  return CheckLine{.ok = true, .warn = true, .text = std::move(text)};
}
CheckLine failure(std::string text) {
  return CheckLine{.ok = false, .text = std::move(text)};
}

// The first executable `program` in a folder of PATH, as the bot's child processes find it.
std::string findOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  // An unset PATH is handled like an empty one: the loop runs once, with an empty folder name.
  std::string_view rest = path ? path : "";
  while (true) {
    const std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    // An empty entry means the current folder, so "/usr/bin::/bin" is tried as /usr/bin, then ".",
    // then /bin.
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    // Tested only after the candidate was tried, so the last folder, which has no colon after it,
    // is not missed.
    if (colon == std::string_view::npos) return "";
    rest.remove_prefix(colon + 1);
  }
}

// Needs a signed-in client, since the user name forms the team: for "bot" it is "bot,bot". A
// failed write returns at once, without a read or a delete.
CheckLine checkStore(const keybase::ChatClient& client) {
  // The bot's own implicit team: writable by the bot alone, and no team of the operator's.
  const std::string team = client.username() + "," + client.username();
  const std::string ns(kProbeNamespace);
  const std::string key(kProbeKey);
  const std::string value = base::newTracker();
  const std::string where = "store: team " + team + ", namespace " + ns + ": ";
  const std::string todo = " - check that keybase works for this account: keybase status";
  if (auto put = client.kvPut(team, ns, key, value); !put) {
    return failure(where + "writing failed: " + put.error().message + todo);
  }
  auto got = client.kvGet(team, ns, key);
  // The entry goes whatever the read gave, so no probe is left behind.
  auto removed = client.kvDelete(team, ns, key);
  // The results are judged in the order of the steps, so a failed delete is reported only when the
  // read succeeded and gave the right value.
  if (!got) return failure(where + "reading failed: " + got.error().message + todo);
  if (got->EntryValue != value) {
    return failure(where + "read back another value than was written" + todo);
  }
  if (!removed) return failure(where + "deleting failed: " + removed.error().message + todo);
  return pass(where + "written, read back and deleted");
}

// The caller makes sure that logTeam is not empty and that the client is signed in. With team
// "ops" and channel "bot" the line names "ops#bot".
CheckLine checkLogChannel(const keybase::ChatClient& client, const Settings& s) {
  keybase::ChatChannel channel;
  channel.Name = s.logTeam;
  std::string name = s.logTeam;
  if (!s.logChannel.empty()) {
    channel.MembersType = "team";
    channel.TopicName = s.logChannel;
    name += "#" + s.logChannel;
  } else {
    // Without a channel name, logTeam is addressed as an implicit team, and the hint below leaves
    // out the create-channel step.
    channel.MembersType = "impteamnative";
  }
  auto sent = client.sendToChannel(
      channel, "[Corvane] Info: corvane check: this channel receives the bot's log lines");
  if (!sent) {
    std::string todo = " - create it and let the bot post there: keybase team create " + s.logTeam;
    if (!s.logChannel.empty()) {
      todo += "; keybase chat create-channel " + s.logTeam + " " + s.logChannel;
    }
    todo += "; keybase team add-member " + s.logTeam + " --user=" + client.username() +
            " --role=writer (or set CORVANE_LOG_TEAM and CORVANE_LOG_CHANNEL)";
    return failure("log channel " + name + ": posting failed: " + sent.error().message + todo);
  }
  return pass("log channel " + name + ": posted a line");
}

CheckLine checkTeslaHost(std::string_view what, std::string_view variable, const std::string& url,
                         const Settings& s, const std::string& caFile = {}) {
  const std::string head = std::string(what) + " " + url + ": ";
  auto status = tesla::probeHost(url, kTeslaTimeout, s.teslaSettings.tlsMinimum, caFile);
  if (!status) {
    return failure(head + status.error().message +
                   " - check the machine's network, name service and CA certificates "
                   "(ca-certificates), or " +
                   std::string(variable));
  }
  const bool tls = url.starts_with("https://");
  return pass(head + "answers (HTTP " + std::to_string(*status) +
              (tls ? ", TLS certificate verified)" : ", plain http to loopback)"));
}

// The log team and the contact out of the box are their author's: lines and users would reach
// someone else.
std::optional<CheckLine> checkOwnLogAndContact(const Settings& s) {
  const bool team = !s.logTeam.empty() && s.logTeam == kBuiltInLogTeam;
  const bool contact = s.contact == kBuiltInContact;
  if (!team && !contact) return std::nullopt;
  const std::string todo = " to your own in /etc/corvane/corvane.env";
  if (team && contact) {
    return warning("log team and contact: " + s.logTeam + " and " + s.contact +
                   " are the built-in ones, which belong to someone else - set CORVANE_LOG_TEAM "
                   "and CORVANE_CONTACT" +
                   todo);
  }
  return warning(team ? "log team: " + s.logTeam +
                            " is the built-in one, which belongs to someone else - set "
                            "CORVANE_LOG_TEAM" +
                            todo
                      : "contact: " + s.contact +
                            " is the built-in one, which belongs to someone else - set "
                            "CORVANE_CONTACT" +
                            todo);
}

constexpr std::string_view kAcceptedRedirect = "tesla://auth/callback";

bool isTeslasSignIn(const std::string& url) {
  auto parts = tesla::splitUrl(url);
  return parts && parts->scheme == "https" &&
         (parts->host == "auth.tesla.com" || parts->host == "auth.tesla.cn");
}

// Tesla's sign-in has taken only tesla://auth/callback as the redirect of its client ownerapi,
// which the in-chat sign-in uses, since 2026-04. Another sign-in service (a simulator) may take
// any.
std::optional<CheckLine> checkSignInRedirect(const Settings& s) {
  if (!isTeslasSignIn(s.tesla.authBase) || s.teslaSettings.redirectUri == kAcceptedRedirect) {
    return std::nullopt;
  }
  return warning("in-chat sign-in: Tesla no longer accepts the redirect " +
                 s.teslaSettings.redirectUri + " (only " + std::string(kAcceptedRedirect) +
                 " since 2026-04), so !auth with a password fails - set "
                 "CORVANE_TESLA_REDIRECT_URI=" +
                 std::string(kAcceptedRedirect));
}

}  // namespace

std::string CheckLine::String() const {
  return (!ok ? "FAIL " : warn ? "WARN " : "ok   ") + text;
}

std::vector<CheckLine> settingWarnings(const Settings& s) {
  std::vector<CheckLine> lines;
  for (auto warn : {checkOwnLogAndContact(s), checkSignInRedirect(s)}) {
    if (warn) lines.push_back(std::move(*warn));
  }
  return lines;
}

std::optional<CheckLine> checkSettingsFile(const std::string& path) {
  const SettingsFileState file = settingsFileState(path);
  if (!file.present) return std::nullopt;
  const std::string head = "settings file " + path + ": ";
  if (file.problem.empty()) return pass(head + "read");
  return failure(head + "cannot be read (" + file.problem +
                 "), so the settings below are the built-in ones and the environment's, not the "
                 "service's - let this account read it (chmod 0755 " +
                 std::filesystem::path(path).parent_path().string() + "; chmod 0644 " + path +
                 ") or run corvane check as root");
}

std::vector<CheckLine> runChecks(const SettingsReading& reading) {
  const Settings& s = reading.settings;
  std::vector<CheckLine> lines;

  const std::string program = findOnPath("keybase");
  if (program.empty()) {
    lines.push_back(failure(
        "keybase: no keybase program on PATH - install it (https://keybase.io/download) or add "
        "its folder to PATH"));
  } else {
    lines.push_back(pass("keybase: " + program));
  }
  const keybase::ChatClient client;
  const bool signedIn = client.loggedIn();
  if (signedIn) {
    lines.push_back(pass("keybase sign-in: signed in as " + client.username()));
  } else {
    lines.push_back(
        failure("keybase sign-in: not signed in - sign the bot's account in as the service's user: "
                "sudo -u corvane -H keybase login"));
  }
  const std::string notChecked = ": not checked, as keybase is not signed in - sign it in first";
  lines.push_back(signedIn ? checkStore(client) : failure("store" + notChecked));
  if (s.logTeam.empty()) {
    lines.push_back(pass("log channel: none (CORVANE_LOG_TEAM is empty)"));
  } else {
    lines.push_back(signedIn ? checkLogChannel(client, s)
                             : failure("log channel " + s.logTeam + notChecked));
  }
  lines.push_back(
      checkTeslaHost("Tesla sign-in host", "CORVANE_TESLA_AUTH_URL", s.tesla.authBase, s));
  lines.push_back(checkTeslaHost("Tesla API host", "CORVANE_TESLA_API_URL", s.tesla.apiBase, s,
                                 s.teslaSettings.apiCaFile));
  if (s.tesla.fleet.on) {
    // Renewals go to Fleet's token host, not to the sign-in host above.
    auto tokenHost = tesla::originOf(s.tesla.fleet.tokenUrl);
    lines.push_back(
        tokenHost ? checkTeslaHost("Tesla token host", "CORVANE_TESLA_TOKEN_URL", *tokenHost, s)
                  : failure("Tesla token host: " + tokenHost.error().message +
                            " - mend CORVANE_TESLA_TOKEN_URL"));
  }
  for (CheckLine& warn : settingWarnings(s)) lines.push_back(std::move(warn));

  for (const SettingRead& v : reading.variables) {
    if (!v.problem.empty()) {
      lines.push_back(failure("setting " + v.problem +
                              " - mend it in /etc/corvane/corvane.env or the environment"));
    } else {
      lines.push_back(
          pass("setting " + v.variable + "=\"" + v.shown + "\"" + (v.set ? "" : " (built in)")));
    }
  }
  return lines;
}

int runCheck(const std::vector<std::string>& /*operands*/) {
  const std::string file(kSettingsFile);
  const SettingsReading reading = readSettings(withSettingsFile(processEnvironment, file));
  std::vector<CheckLine> lines;
  if (auto read = checkSettingsFile(file)) lines.push_back(std::move(*read));
  for (CheckLine& line : runChecks(reading)) lines.push_back(std::move(line));
  bool allOk = true;
  for (const CheckLine& line : lines) {
    allOk = allOk && line.ok;
    (void)os::writeAll(STDOUT_FILENO, line.String() + "\n");
  }
  return allOk ? 0 : 1;
}

}  // namespace bot
