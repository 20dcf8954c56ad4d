#include "base/tasks.h"
#include "bot/bot.h"

namespace bot {

std::shared_ptr<const keybase::Chat> k;
std::optional<logger::Logger> log;
std::vector<BotCommand> commands;
Settings settings;

std::shared_ptr<const keybase::ChatClient> startUp() {
  auto client = std::make_shared<const keybase::ChatClient>();
  k = client;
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
  return client;
}

}  // namespace bot
