#include <csignal>

#include "bot/bot.h"
#include "tesla/curl_transport.h"

int main() {
  // A closed standard output or a child that died early must not end the bot: writes then fail
  // and are ignored.
  std::signal(SIGPIPE, SIG_IGN);
  // Before any thread exists: curl's global set-up is not thread-safe.
  (void)tesla::globalInit();
  bot::startUp();
  bot::setupCommands();
  (void)bot::k->advertiseCommands("Corvane", bot::advertisements());
  bot::k->listen(bot::handleChat);
}
