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
  // The bot cannot work without a signed-in keybase, with or without a log channel (which
  // sends through this same client). The logger does not look: this is the one check.
  if (!client->loggedIn()) {
    (void)os::writeAll(STDOUT_FILENO, "Not logged into keybase, but keybase option set.\n");
    std::exit(255);
  }
  log.emplace(logger::NewLogger(
      {
          .OutFile = settings.logFile,
          .KBTeam = settings.logTeam,
          .KBChann = settings.logChannel,
          .Level = settings.logLevel,
          .ProgName = "Corvane",
          .UseStdout = settings.logToConsole,
      },
      client));
  // Last line of defence for a task that escapes every guard: it is reported like a caught
  // fault, and the process goes on.
  base::globalTasks().setFaultHandler([logger = *log](std::string_view what) {
    logger.LogCritical("Panic detected: %+v", what);
    logger.LogCritical("Optional panic data: %+v");
  });
  return Context{
      .chat = k, .log = *log, .settings = std::move(settings), .commands = {}, .delayed = {}};
}

}  // namespace bot
