// The lines of `corvane check` that need neither keybase nor Tesla: the settings file, and the
// settings that work but are someone else's or refused by Tesla.
#include "bot/check.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "files.h"
#include "temp_dir.h"

namespace {

// Compares the lines that the check prints for the settings file and for settings that work but
// should be changed. checkSettingsFile() gives no line when the file is absent, an ok line when it
// can be read, and otherwise a FAIL line with the reason and the remedy; settingWarnings() gives
// WARN lines that still count as ok. The first test uses real files in a temporary folder and,
// when run as root, a child process without root's rights. The second works on Settings objects in
// memory.
TEST(Check, TheSettingsFileIsNamedWhenItIsThereAndFailsWhenItCannotBeRead) {
  harness::TempDir dir;
  const std::string file = dir.path + "/corvane.env";
  EXPECT_FALSE(bot::checkSettingsFile(file).has_value()) << "no file: the environment alone";

  harness::writeFile(file, "CORVANE_LOG_TEAM=acme_ops\n");
  auto read = bot::checkSettingsFile(file);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->String(), "ok   settings file " + file + ": read");

  const std::string folder = dir.path + "/folder.env";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string pipe = dir.path + "/pipe.env";
  // Opening a pipe for reading normally blocks until someone writes. Nobody does here, so the
  // check has to tell the kind of file before it reads.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  // Begins with the bracket that closes the reason and stops just before the path, so the loop can
  // put both in.
  const std::string todo =
      "), so the settings below are the built-in ones and the environment's, "
      "not the service's - let this account read it (chmod 0755 " +
      dir.path + "; chmod 0644 ";
  for (const auto& [path, why] : {std::pair{folder, "it is a folder, not a file"},
                                  std::pair{pipe, "it is not a regular file"}}) {
    auto line = bot::checkSettingsFile(path);
    ASSERT_TRUE(line.has_value()) << path;
    EXPECT_EQ(line->String(), "FAIL settings file " + path + ": cannot be read (" + why + todo +
                                  path + ") or run corvane check as root");
  }
  // A folder the account may not enter, as an earlier paper-key step left /etc/corvane. Root
  // reads it all the same, so as root the check runs in a child that has given that up.
  const std::string closed = dir.path + "/closed";
  ASSERT_EQ(::mkdir(closed.c_str(), 0700), 0);
  harness::writeFile(closed + "/corvane.env", "CORVANE_LOG_TEAM=acme_ops\n");
  // Lets another account get as far as the closed folder, so that this folder is what turns it
  // away.
  ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
  // Returns a bool instead of using EXPECT, because a failure recorded in the child process would
  // not reach the parent's test result.
  const auto denied = [&closed] {
    auto line = bot::checkSettingsFile(closed + "/corvane.env");
    return line && !line->ok &&
           line->text.find("cannot be read (Permission denied)") != std::string::npos;
  };
  if (::geteuid() != 0) {
    // The owner could still enter with mode 0700, so the folder is closed to the owner too.
    ASSERT_EQ(::chmod(closed.c_str(), 0), 0);
    EXPECT_TRUE(denied());
  } else {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports by exit status: 0 for denied, 1 for not denied, 2 if it could not give up
    // root. _exit() ends it without running destructors, so the parent's temporary folder is left
    // alone.
    if (child == 0) {
      // The group must go first: once the user is changed, the process may no longer change its
      // group.
      const bool dropped =
          ::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0;
      ::_exit(!dropped ? 2 : denied() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // With mode 0 the owner could not remove what is inside.
  ASSERT_EQ(::chmod(closed.c_str(), 0700), 0);
}

TEST(Check, SettingsThatBelongToSomeoneElseOrThatTeslaRefusesWarn) {
  // When both settings are the built-in ones they share one line; the cases below show that a
  // single one gets a line of its own.
  const std::string kBoth =
      "WARN log team and contact: quillmoor.logs and @dovrek42 are the built-in ones, which "
      "belong to someone else - set CORVANE_LOG_TEAM and CORVANE_CONTACT to your own in "
      "/etc/corvane/corvane.env";
  const std::string kRedirect =
      "WARN in-chat sign-in: Tesla no longer accepts the redirect "
      "https://auth.tesla.com/void/callback (only tesla://auth/callback since 2026-04), so !auth "
      "with a password fails - set CORVANE_TESLA_REDIRECT_URI=tesla://auth/callback";
  // The redirect warning depends on the sign-in service too: it stays for China's and goes for a
  // local simulator. An empty log team means no channel, so only the contact is warned about.
  const struct Case {
    const char* name;
    std::function<void(bot::Settings&)> change;
    std::vector<std::string> lines;
  } cases[] = {
      {"nothing set", nullptr, {kBoth, kRedirect}},
      {"the operator's own, and the redirect Tesla takes",
       [](bot::Settings& s) {
         s.logTeam = "acme_ops";
         s.contact = "@acme_admin";
         s.teslaSettings.redirectUri = "tesla://auth/callback";
       },
       {}},
      {"no log channel, the built-in contact",
       [](bot::Settings& s) {
         s.logTeam = "";
         s.teslaSettings.redirectUri = "tesla://auth/callback";
       },
       {"WARN contact: @dovrek42 is the built-in one, which belongs to someone else - set "
        "CORVANE_CONTACT to your own in /etc/corvane/corvane.env"}},
      {"the built-in log team, China's sign-in",
       [](bot::Settings& s) {
         s.contact = "@acme_admin";
         s.tesla.authBase = "https://auth.tesla.cn";
       },
       {"WARN log team: quillmoor.logs is the built-in one, which belongs to someone else - set "
        "CORVANE_LOG_TEAM to your own in /etc/corvane/corvane.env",
        kRedirect}},
      // Another sign-in service (a simulator) may take any redirect.
      {"a simulator's sign-in",
       [](bot::Settings& s) {
         s.logTeam = "acme_ops";
         s.contact = "@acme_admin";
         s.tesla.authBase = "http://127.0.0.1:8080";
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bot::Settings s;
    // The first case has no function, and calling an empty std::function throws.
    if (c.change) c.change(s);
    std::vector<std::string> lines;
    for (const bot::CheckLine& line : bot::settingWarnings(s)) {
      EXPECT_TRUE(line.ok) << "a warning does not fail the check";
      lines.push_back(line.String());
    }
    EXPECT_EQ(lines, c.lines);
  }
}

}  // namespace
