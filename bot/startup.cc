#include "bot/startup.h"

#include <unistd.h>

#include <cstdlib>

#include "base/tasks.h"
#include "os/fd_io.h"

namespace bot {

std::shared_ptr<const keybase::ChatClient> k;
std::optional<logger::Logger> log;

Context startUp(Settings settings) {
  auto client = std::make_shared<const keybase::ChatClient>();
  k = client;
  log.emplace(logger::NewLogger({
      .OutFile = settings.logFile,
      .KBTeam = settings.logTeam,
      .KBChann = settings.logChannel,
      .Level = settings.logLevel,
      .ProgName = "Corvane",
      .UseStdout = settings.logToConsole,
  }));
  // Without a log channel the logger does not look at keybase; the bot cannot work without it
  // all the same, so it ends as the logger would have.
  if (settings.logTeam.empty() && !client->loggedIn()) {
    (void)os::writeAll(STDOUT_FILENO, "Not logged into keybase, but keybase option set.\n");
    std::exit(255);
  }
  // Last line of defence for a task that escapes every guard: it is reported like a caught
  // fault, and the process goes on.
  base::globalTasks().setFaultHandler([logger = *log](std::string_view what) {
    logger.LogCritical("Panic detected: %+v", what);
    logger.LogCritical("Optional panic data: %+v");
  });
  return Context{.chat = k, .log = *log, .settings = std::move(settings), .commands = {}};
}

}  // namespace bot
