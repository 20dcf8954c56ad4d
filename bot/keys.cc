/*
 * Carries out "keys new", which makes a key pair in a folder and tells where to publish it, and
 * "keys show", which prints the public half of the configured private key. runKeys picks between
 * them by the first operand. Results go to standard output and failures through fail to standard
 * error, and the returned number is the exit status.
 */
#include "bot/keys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "bot/command_line.h"
#include "bot/setting_variables.h"
#include "bot/settings.h"
#include "os/fd_io.h"
#include "tesla/app_domain.h"
#include "tesla/vcp/keys.h"

namespace bot {

namespace {

// Hands the status back so that a caller can report and leave in one return statement.
int fail(std::string_view command, std::string_view text, int status) {
  (void)os::writeAll(STDERR_FILENO,
                     "corvane keys " + std::string(command) + ": " + std::string(text) + "\n");
  return status;
}

SettingsReading operatorSettings() {
  return readSettings(withSettingsFile(processEnvironment, std::string(kSettingsFile)));
}

// The app's domain when the settings name a sound one, whatever the mode; empty otherwise. The
// other settings do not matter here: the key file they name may well be the one about to be made.
std::string appDomain(const SettingsReading& reading) {
  return reading.settings.tesla.fleet.appDomain;
}

// Falls back to the path as given when the working directory cannot be had. The tidying works on
// the text alone: in /srv, "./a/../b" becomes "/srv/b".
std::string absolute(const std::string& path) {
  std::error_code error;
  const std::filesystem::path whole = std::filesystem::absolute(path, error);
  return error ? path : whole.lexically_normal().string();
}

int makePair(const std::string& dir) {
  struct stat st {};
  // The folder must already exist. stat follows symbolic links, so a link to a folder is accepted.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail("new", dir + " is not a folder", 1);
  }
  auto files = tesla::vcp::createKeyPair(dir);
  if (!files) return fail("new", files.error().message + "; no key was made", 1);
  // Read only after the pair is made, so the settings have no say in whether it is; without a
  // domain the links show a placeholder and a closing note says what to set.
  const std::string domain = appDomain(operatorSettings());
  const std::string shownDomain = domain.empty() ? "<your app's domain>" : domain;
  std::string text = "Made the key pair for signed commands:\n  private key " +
                     absolute(files->privateKey) + " (mode 0600, for " +
                     std::string(kKeyFileVariable) + ")\n  public key  " +
                     absolute(files->publicKey) + "\n\nServe the public key, as it is, at\n  " +
                     tesla::publicKeyUrl(shownDomain) +
                     "\nThen the owner of each car opens this link in the Tesla app, near the car, "
                     "to pair the key with it:\n  " +
                     tesla::pairingLink(shownDomain) + "\n";
  if (domain.empty()) {
    text += "\nSet " + std::string(kAppDomainVariable) +
            " to your app's domain, the allowed origin of your app at\n"
            "developer.tesla.com.\n";
  }
  (void)os::writeAll(STDOUT_FILENO, text);
  return 0;
}

int showPublicKey() {
  const SettingsReading reading = operatorSettings();
  const std::string& path = reading.settings.teslaKeyFile;
  // A key file that is not set or cannot be loaded counts as a bad setting and gives kUsageStatus;
  // failing to write out the public key gives 1.
  if (path.empty()) {
    return fail("show",
                std::string(kKeyFileVariable) + " is not set; corvane keys new DIR makes a key",
                kUsageStatus);
  }
  auto key = tesla::vcp::loadPrivateKeyFile(path);
  if (!key) return fail("show", key.error().message, kUsageStatus);
  auto pem = key->publicPem();
  if (!pem) return fail("show", pem.error().message, 1);
  (void)os::writeAll(STDOUT_FILENO, *pem);
  return 0;
}

}  // namespace

int runKeys(const std::vector<std::string>& operands) {
  // The command table demands two operands for "new", so at(1) exists once the parser has accepted
  // the line. The parser admits only "new" or "show", so the rest is "show".
  if (operands.at(0) == "new") return makePair(operands.at(1));
  return showPublicKey();
}

}  // namespace bot
