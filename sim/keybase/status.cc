/*
 * Prints the local account's login state as indented JSON or plain text. Both commands start in
 * queryAccount, which checks the arguments, loads the state and lets an injected fault slow or end
 * the run; output is built only after that. A failure travels up as the exit status to end with,
 * its message already printed through printError, while results go to standard output in one write
 * at the end. The exit status is 0 on success and 2 on failure, unless a fault sets its own.
 */
#include "sim/keybase/status.h"
#include "os/fd_io.h"

#include <unistd.h>

#include <expected>

#include "sim/keybase/api_run.h"
#include "sim/keybase/channel.h"
#include "sim/keybase/faults.h"
#include "sim/keybase/state.h"

namespace sim {
namespace {

constexpr std::string_view kVersion = "6.2.4-sim";
constexpr std::string_view kServiceDown =
    "There were multiple errors: dial unix keybased.sock: connect: connection refused";

// Scans on after an unknown word, so the return value counts only when `ok` is true: {"--json",
// "x"} returns true with `ok` false. No arguments at all are fine and mean plain text.
bool wantsJson(const std::vector<std::string>& args, bool& ok) {
  bool json = false;
  ok = true;
  for (const std::string& arg : args) {
    if (arg == "-j" || arg == "--json" || arg == "-json") {
      json = true;
    } else {
      ok = false;
    }
  }
  return json;
}

// Nothing here is measured: the session flags all follow loggedIn. When logged out, the username
// fields stay filled while UserID is "" and Device is null.
Json statusJson(const Home& home, const Account& account) {
  const bool in = account.loggedIn;
  const std::string log = (home.dir() / "logs").string();
  Json device = nullptr;
  if (in) {
    // The same derivation as in postMessage, so this id equals the device_id on messages sent from
    // this device.
    std::string id = deviceIdFor(account.username, account.device);
    device = Json::object();
    device["type"] = "desktop";
    device["name"] = account.device;
    device["deviceID"] = id;
    device["deviceNumberOfType"] = 0;
    // Constants instead of clock readings, so repeated runs describe the same device.
    device["cTime"] = 1600000000000;
    device["mTime"] = 1600000000000;
    device["lastUsedTime"] = 1600000000000;
    // Both keys repeat the device id twice and differ only in their prefix, which keeps them
    // stable for a given user and device.
    device["encryptKey"] = "0121" + id + id;
    device["verifyKey"] = "0120" + id + id;
    device["status"] = 0;
  }
  Json out = Json::object();
  out["Username"] = account.username;
  out["UserID"] = in ? userIdFor(account.username) : "";
  out["LoggedIn"] = in;
  out["SessionIsValid"] = in;
  out["ConfigPath"] = (home.dir() / "config.json").string();
  out["Device"] = std::move(device);
  out["PassphraseStreamCached"] = in;
  out["TsecCached"] = in;
  out["DeviceSigKeyCached"] = in;
  out["DeviceEncKeyCached"] = in;
  out["PaperSigKeyCached"] = false;
  out["PaperEncKeyCached"] = false;
  out["StoredSecret"] = in;
  out["SecretPromptSkip"] = false;
  out["Client"] = Json{{"Version", kVersion}};
  // The pid is that of this very process, so it changes from run to run.
  out["Service"] = Json{{"Version", kVersion},
                        {"Running", true},
                        {"Pid", std::to_string(::getpid())},
                        {"Log", log + "/keybase.service.log"},
                        {"EKLog", log + "/keybase.ek.log"}};
  out["KBFS"] = Json{{"Version", ""}, {"InstalledVersion", ""},           {"Running", false},
                     {"Pid", ""},     {"Log", log + "/keybase.kbfs.log"}, {"Mount", ""}};
  out["Desktop"] = Json{{"Version", ""}, {"Running", false}, {"Log", log + "/Keybase.app.log"}};
  out["Updater"] = Json{{"Log", log + "/keybase.updater.log"}};
  out["Start"] = Json{{"Log", log + "/keybase.start.log"}};
  out["Git"] = Json{{"Log", log + "/keybase.git.log"}};
  out["DefaultUsername"] = account.username;
  out["ProvisionedUsernames"] = Json::array({account.username});
  out["Clients"] = nullptr;
  out["PlatformInfo"] =
      Json{{"os", "linux"}, {"osVersion", ""}, {"arch", "amd64"}, {"goVersion", "go1.21"}};
  out["OSVersion"] = "";
  out["DeviceEKNames"] = nullptr;
  return out;
}

// A `status` fault: sleep, then fail like a client that cannot reach its service, or go on.
std::optional<int> statusFault(const Home& home, const State& snapshot) {
  auto fired = fireFault(home, snapshot, "status", "");
  // Failing to look up faults ends the command; finding no matching fault, tested next, lets it go
  // on.
  if (!fired) {
    printError(fired.error().message);
    return 2;
  }
  if (!*fired) return std::nullopt;
  const Fault& fault = **fired;
  sleepSeconds(fault.hangSeconds);
  // A fault with only hang 1.5 sleeps and carries on; hang 1.5 with exit 3 sleeps, then ends with
  // 3. One that sets none of these fields still fails, with the default message and status 2.
  if (!fault.exitStatus && !fault.code && !fault.message && fault.hangSeconds > 0) {
    return std::nullopt;  // only slow
  }
  printError(fault.message.value_or(std::string(kServiceDown)));
  return fault.exitStatus.value_or(2);
}

struct AccountQuery {
  Account account;
  bool json = false;
};

// How `status` and `whoami` both begin: their one option, the state and the status fault. The
// account and whether JSON was asked for, or the exit status to end with.
std::expected<AccountQuery, int> queryAccount(const Home& home,
                                              const std::vector<std::string>& args,
                                              std::string_view command) {
  bool ok = true;
  const bool json = wantsJson(args, ok);
  // Checked before the state is loaded, so a mistyped option is reported even in a folder without
  // state and never reaches the faults.
  if (!ok) {
    printError("unexpected arguments to " + std::string(command));
    return std::unexpected(2);
  }
  auto state = loadState(home);
  if (!state) {
    printError(std::string(kServiceDown) + " (" + state.error().message + ")");
    return std::unexpected(2);
  }
  // A value here means stop. The account below comes from the state loaded before any sleep, so
  // changes made meanwhile do not show.
  if (auto failed = statusFault(home, *state)) return std::unexpected(*failed);
  return AccountQuery{std::move(state->account), json};
}

}  // namespace

int runStatus(const Home& home, const std::vector<std::string>& args) {
  auto query = queryAccount(home, args, "status");
  if (!query) return query.error();
  const Account& account = query->account;
  std::string text;
  if (query->json) {
    text = goMarshalIndent(statusJson(home, account)) + "\n";
  } else {
    // Being logged out is a normal answer for `status`, with exit status 0, unlike in plain
    // `whoami`.
    text = "Username:      " + account.username +
           "\nLogged in:     " + (account.loggedIn ? "yes" : "no") + "\n";
    if (account.loggedIn) {
      text += "\nDevice:\n    name:      " + account.device +
              "\n    ID:        " + deviceIdFor(account.username, account.device) +
              "\n    status:    active\n";
    }
  }
  return os::writeAll(STDOUT_FILENO, text) ? 0 : 2;
}

int runWhoami(const Home& home, const std::vector<std::string>& args) {
  auto query = queryAccount(home, args, "whoami");
  if (!query) return query.error();
  const Account& account = query->account;
  if (!query->json) {
    // Only the plain form treats this as an error, having no name to print; with --json the same
    // account gives "loggedIn": false and exit status 0.
    if (!account.loggedIn) {
      printError("Not logged in");
      return 2;
    }
    return os::writeAll(STDOUT_FILENO, account.username + "\n") ? 0 : 2;
  }
  Json out = Json::object();
  out["configured"] = true;
  out["registered"] = true;
  out["loggedIn"] = account.loggedIn;
  out["sessionIsValid"] = account.loggedIn;
  // When logged out the "user" key is missing altogether, while deviceName stays as "".
  if (account.loggedIn) {
    out["user"] = Json{{"uid", userIdFor(account.username)}, {"username", account.username}};
  }
  out["deviceName"] = account.loggedIn ? account.device : "";
  return os::writeAll(STDOUT_FILENO, goMarshalIndent(out) + "\n") ? 0 : 2;
}

}  // namespace sim
