#include <unistd.h>

#include <cstdlib>

#include "base/tasks.h"
#include "bot/bot.h"
#include "os/fd_io.h"

namespace bot {

std::shared_ptr<const keybase::Chat> k;
std::optional<logger::Logger> log;
std::vector<BotCommand> commands;
Settings settings;

std::shared_ptr<const keybase::ChatClient> startUp(Settings s) {
  settings = std::move(s);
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
  base::globalTasks().setFaultHandler([](std::string_view what) {
    log->LogCritical("Panic detected: %+v", what);
    log->LogCritical("Optional panic data: %+v");
  });
  return client;
}

}  // namespace bot
