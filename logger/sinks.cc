/*
 * Turns batches of log lines into text and delivers them to a file, standard output or a chat
 * channel. The file and console sinks share one stamped format, while the chat sink builds its own
 * body without a time. Buffers and the cached stamp are reused between calls with no lock, so each
 * sink relies on one caller at a time, which its queue's single worker provides. File failures are
 * told through the shared Console, whose own mutex orders them among the console lines.
 */
#include "logger/sinks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/format.h"
#include "base/text.h"
#include "logger/console.h"
#include "os/unique_fd.h"

namespace logger {

namespace {

// Both carry their own line feed, since Console::writeLine adds none.
constexpr std::string_view kUnableToOpen = "Unable to open logging file\n";
constexpr std::string_view kErrorWriting = "Error writing output to logging file\n";

}  // namespace

void StampedLines::append(std::string& out, const Line& line) {
  const std::int32_t tick = line.at.nanos / 100'000;
  // The initial tick of -1 matches no real time, so the first line formats its stamp.
  if (line.at.seconds != seconds_ || tick != tick_) {
    stamp_ = base::logTimeStamp(line.at);
    seconds_ = line.at.seconds;
    tick_ = tick;
  }
  out += '[';
  out += stamp_;
  out += "] ";
  out += levelName(line.logMsg.Level);
  out += ": ";
  out += line.logMsg.Msg;
  out += '\n';
}

FileSink::FileSink(std::string path, std::shared_ptr<Console> console)
    : path_(std::move(path)), console_(std::move(console)) {}

void FileSink::write(std::span<const Line> lines) {
  text_.clear();
  ends_.clear();
  for (const Line& line : lines) {
    lines_.append(text_, line);
    ends_.push_back(text_.size());
  }
  const os::UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      console_->writeLine(kUnableToOpen);
      console_->writeLine(kErrorWriting);
    }
    return;
  }
  // Appended whole lines at a time: another writer of the same file cannot split one.
  std::size_t done = 0;
  while (done < text_.size()) {
    const ssize_t n = ::write(fd.get(), text_.data() + done, text_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  for (const std::size_t end : ends_) {
    // An end past `done` means the line went out partly or not at all: with ends 40 and 90 and 60
    // bytes written, only the second is reported.
    if (end > done) console_->writeLine(kErrorWriting);
  }
}

ConsoleSink::ConsoleSink(std::shared_ptr<Console> console) : console_(std::move(console)) {}

void ConsoleSink::write(std::span<const Line> lines) {
  // Bounded: a reader that stalls costs lost lines, never the worker held for good.
  for (const Line& line : lines) {
    text_.clear();
    lines_.append(text_, line);
    console_->writeLine(text_);
  }
}

ChatSink::ChatSink(std::shared_ptr<const keybase::Chat> chat, keybase::ChatChannel channel,
                   std::string progName)
    : chat_(std::move(chat)), channel_(std::move(channel)), progName_(std::move(progName)) {}

void ChatSink::write(std::span<const Line> lines) {
  for (const Line& line : lines) {
    if (!line.logMsg.reach.channel) continue;
    const bool alert = line.logMsg.Level <= Errors && line.logMsg.reach.mention;
    const std::string_view mention = alert ? "@everyone " : "";
    // The cut comes after the prefix is added, so the limit covers the whole body.
    std::string body = base::format("[%s] %s%s", progName_, mention, line.logMsg.String());
    (void)chat_->sendToChannel(channel_, base::cutUtf8(std::move(body), kMaxBody));
  }
}

}  // namespace logger
