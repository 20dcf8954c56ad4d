// The three sinks. Each builds its own line from the Log and never reports back to the logger:
// a sink failure that logged itself could loop for ever.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/format.h"
#include "logger/console.h"
#include "logger/logger.h"
#include "os/unique_fd.h"

namespace logger {

namespace {

// The chat service refuses bodies over this many bytes.
constexpr std::size_t kMaxChatBody = 10000;

std::string fileLine(const Log& logMsg) {
  return base::format("[%s] %s", timeStamp(), logMsg.String());
}

// Cuts to at most `limit` bytes without splitting a UTF-8 sequence.
std::string cutUtf8(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace

void Logger::toFile(const Log& logMsg) const {
  const std::string line = base::format("%s\n", fileLine(logMsg));
  const os::UniqueFd fd(
      ::open(state_->opts.OutFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) {
    state_->console->writeLine("Unable to open logging file\n");
    state_->console->writeLine("Error writing output to logging file\n");
    return;
  }
  // One write per line: with O_APPEND, concurrent lines never interleave.
  ssize_t n;
  do {
    n = ::write(fd.get(), line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(line.size())) {
    state_->console->writeLine("Error writing output to logging file\n");
  }
}

void Logger::toStdout(const Log& logMsg) const {
  // Bounded: a reader that stalls costs lost lines, never a thread held for good.
  state_->console->writeLine(fileLine(logMsg) + "\n");
}

void Logger::toKeybase(const Log& logMsg) const {
  if (!state_->k) return;
  const std::string mention = logMsg.Level <= Errors ? "@everyone " : "";
  std::string body = base::format("[%s] %s%s", state_->opts.ProgName, mention, logMsg.String());
  (void)state_->k->sendToChannel(state_->team, cutUtf8(std::move(body), kMaxChatBody));
}

}  // namespace logger
