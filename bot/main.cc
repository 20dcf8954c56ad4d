#include <sys/prctl.h>

#include <csignal>

#include "bot/bot.h"
#include "tesla/curl_transport.h"

int main() {
  // Tokens and passwords pass through this process's memory: no core dump may hold them, and no
  // other process of the same user may attach to it or read its memory.
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // A closed standard output or a child that died early must not end the bot: writes then fail
  // and are ignored.
  std::signal(SIGPIPE, SIG_IGN);
  // A thread-safe libcurl sets itself up at the first Tesla request, so an idle bot does not
  // carry the TLS library's tables; any other must be set up before the first thread.
  if (!tesla::globalInitIsThreadSafe()) (void)tesla::globalInit();
  const std::shared_ptr<const keybase::ChatClient> client = bot::startUp();
  bot::setupCommands();
  (void)client->advertiseCommands("Corvane", bot::advertisements());
  client->listen(bot::handleChat);
}
