#include "base/tasks.h"
#include "bot/bot.h"

namespace bot {

std::optional<keybase::ChatClient> k;
std::optional<logger::Logger> log;
std::vector<BotCommand> commands;
Settings settings;

void startUp() {
  k.emplace();
  log.emplace(logger::NewLogger({
      .OutFile = "corvane.log",
      .KBTeam = "quillmoor.logs",
      .KBChann = "corvane",
      .Level = logger::Debug,
      .ProgName = "Corvane",
      .UseStdout = true,
  }));
  settings = readSettings();
  // Last line of defence for a task that escapes every guard: it is reported like a caught
  // fault, and the process goes on.
  base::globalTasks().setFaultHandler([](std::string_view what) {
    log->LogCritical("Panic detected: %+v", what);
    log->LogCritical("Optional panic data: %+v");
  });
}

}  // namespace bot
