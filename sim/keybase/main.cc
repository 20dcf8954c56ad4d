// A stand-in for the `keybase` command-line program (see README.md): the real program's JSON
// interfaces against state kept in $KEYBASE_SIM_HOME, plus `keybase sim ...` to drive it.
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "os/fd_io.h"
#include "sim/keybase/api_run.h"
#include "sim/keybase/chat_api.h"
#include "sim/keybase/control.h"
#include "sim/keybase/home.h"
#include "sim/keybase/kvstore_api.h"
#include "sim/keybase/listen.h"
#include "sim/keybase/state.h"
#include "sim/keybase/status.h"

namespace {

// Global options of the real program that come before the subcommand; accepted and ignored
// (the state folder is always $KEYBASE_SIM_HOME).
bool isValuedGlobal(std::string_view arg) {
  for (std::string_view name : {"--home", "--pid-file", "--config-file", "--socket-file",
                                "--log-file", "--run-mode", "--log-format", "--app-start-mode"}) {
    if (arg == name) return true;
  }
  return false;
}

bool isBooleanGlobal(std::string_view arg) {
  for (std::string_view name : {"--no-auto-fork", "--auto-fork", "--debug", "-d", "--standalone",
                                "--no-debug", "--use-default-log-file", "--slow-gregor-conn"}) {
    if (arg == name) return true;
  }
  return false;
}

// Each run's argument vector, one JSON array per line, so tests can prove that no secret ever
// travels in argv. The control commands are left out: they carry test data by design.
void recordInvocation(const sim::Home& home, int argc, char** argv) {
  struct stat info {};
  if (::stat(home.dir().c_str(), &info) != 0) return;  // not initialised yet
  sim::Json words = sim::Json::array();
  for (int i = 0; i < argc; ++i) words.push_back(argv[i]);
  (void)sim::appendLine(home.file(sim::files::kInvocations), sim::dumpCompact(words));
}

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::size_t at = 0;
  while (at < args.size() && args[at].starts_with("-")) {
    if (isValuedGlobal(args[at]) && at + 1 < args.size()) {
      at += 2;
    } else if ((args[at].find('=') != std::string::npos &&
                isValuedGlobal(args[at].substr(0, args[at].find('=')))) ||
               isBooleanGlobal(args[at])) {
      at += 1;
    } else {
      sim::printError("flag provided but not defined: " + args[at]);
      return 2;
    }
  }
  std::vector<std::string> command(args.begin() + static_cast<std::ptrdiff_t>(at), args.end());
  const bool control = !command.empty() && command[0] == "sim";

  auto home = sim::Home::fromEnvironment();
  if (!home) {
    if (control) {
      os::writeAll(2, "keybase sim: " + home.error().message + "\n");
      return 1;
    }
    sim::printError(home.error().message);
    return 2;
  }
  if (!control) {
    recordInvocation(*home, argc, argv);
    sim::payStartup(*home);
  }

  auto after = [&](std::size_t words) {
    return std::vector<std::string>(command.begin() + static_cast<std::ptrdiff_t>(words),
                                    command.end());
  };
  const std::string first = command.empty() ? "" : command[0];
  const std::string second = command.size() > 1 ? command[1] : "";
  if (control) return sim::runControl(*home, after(1));
  if (first == "status") return sim::runStatus(*home, after(1));
  if (first == "whoami") return sim::runWhoami(*home, after(1));
  if (first == "chat" && second == "api") return sim::runChatApi(*home, after(2));
  if (first == "chat" && second == "api-listen") return sim::runListen(*home, after(2));
  if (first == "kvstore" && second == "api") return sim::runKvstoreApi(*home, after(2));
  if (first == "version") {
    return os::writeAll(1, "Client:  6.2.4-sim\nService: 6.2.4-sim\n") ? 0 : 2;
  }
  sim::printError("the Keybase simulator does not implement \"keybase " +
                  (second.empty() ? first : first + " " + second) + "\"");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  return run(argc, argv);
}
