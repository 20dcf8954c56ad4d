#include <malloc.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "bot/bot_commands.h"
#include "bot/command_line.h"
#include "bot/dispatch.h"
#include "bot/lifecycle.h"
#include "bot/startup.h"
#include "os/fd_io.h"
#include "tesla/curl_transport.h"

namespace {

// The bot itself: the settings first, so that a malformed one stops it before it touches
// keybase.
[[noreturn]] void runBot() {
  // Before any thread: the stop signals wait for the thread that logs them.
  bot::holdStopSignals();
  bot::SettingsReading reading = bot::readSettings();
  if (!reading.ok()) {
    std::string text;
    for (const bot::SettingRead& v : reading.variables) {
      if (!v.problem.empty()) text += "corvane: " + v.problem + "\n";
    }
    (void)os::writeAll(STDERR_FILENO, text);
    std::exit(bot::kUsageStatus);
  }
  bot::Context context = bot::startUp(reading.settings);
  context.commands = bot::setupCommands(context.settings.replies);
  bot::logStart(context, reading);
  bot::logStopOnSignal(context.log);
  (void)bot::k->advertiseCommands("Corvane", bot::advertisements(context.commands));
  // The context lives as long as the process, as listening never returns.
  bot::k->listen([&context](keybase::ChatMessage m) { bot::handleChat(context, std::move(m)); });
}

}  // namespace

int main(int argc, char** argv) {
  // Tokens and passwords pass through this process's memory: no core dump may hold them, and no
  // other process of the same user may attach to it or read its memory.
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Two malloc arenas, not eight per core: a burst's hundreds of pool threads would each leave
  // an arena of scattered live blocks behind, resident long after the burst (measured: 10 MB
  // over the idle figure 60 s after 1,000 slow commands, against under 3 MB with two).
  (void)::mallopt(M_ARENA_MAX, 2);
  // A closed standard output or a child that died early must not end the bot: writes then fail
  // and are ignored.
  std::signal(SIGPIPE, SIG_IGN);
  // A thread-safe libcurl sets itself up at the first Tesla request, so an idle bot does not
  // carry the TLS library's tables; any other must be set up before the first thread.
  if (!tesla::globalInitIsThreadSafe()) (void)tesla::globalInit();
  const auto line = bot::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!line) {
    (void)os::writeAll(STDERR_FILENO, line.error().message + "\n");
    return bot::kUsageStatus;
  }
  if (line->help) {
    (void)os::writeAll(STDOUT_FILENO, bot::helpText());
    return 0;
  }
  if (line->version) {
    (void)os::writeAll(STDOUT_FILENO, bot::versionText());
    return 0;
  }
  if (line->command) return line->command->run(line->operands);
  runBot();
}
