#pragma once
// The three sinks: a file, standard output and a Keybase chat channel. Each builds its own text
// from a Line; the logger puts each behind a queue of its own (logger/sink_queue.h).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "keybase/chat.h"
#include "keybase/chat_types.h"
#include "logger/sink.h"

namespace logger {

class Console;

// Appends "[05Mar21 14:07:09.12] Error: <Msg>", a line of the file and of standard output, and
// its line feed. The time stamp of the last line is kept: lines written together mostly share
// theirs, whose text is the dearest part of a line.
class StampedLines {
 public:
  void append(std::string& out, const Line& line);

 private:
  std::int64_t seconds_ = 0;
  std::int32_t tick_ = -1;  // the fraction that shows, in tenths of a millisecond
  std::string stamp_;
};

// Appends each line and a line feed to the file at `path`, created with mode 0644 when missing.
// The file is opened for the lines that waited together and closed again, so that a log moved
// away is made anew. A line lost is said on standard output: "Unable to open logging file" when
// the file cannot be opened, and in any case "Error writing output to logging file".
class FileSink final : public Sink {
 public:
  FileSink(std::string path, std::shared_ptr<Console> console);
  void write(std::span<const Line> lines) override;

 private:
  const std::string path_;
  const std::shared_ptr<Console> console_;
  StampedLines lines_;
  std::string text_;               // kept from batch to batch, as its buffer is
  std::vector<std::size_t> ends_;  // where in text_ each line ends
};

// Each line on standard output, through the writer that a stalled reader cannot hold up.
class ConsoleSink final : public Sink {
 public:
  explicit ConsoleSink(std::shared_ptr<Console> console);
  void write(std::span<const Line> lines) override;

 private:
  const std::shared_ptr<Console> console_;
  StampedLines lines_;
  std::string text_;
};

// Each line as one chat message to `channel`: "[<progName>] ", then "@everyone " for Errors and
// Critical, then the Log text, cut to what the chat service accepts. A failed send is ignored.
// A line whose reach leaves out the channel is not sent, one that leaves out the mention goes
// without it.
class ChatSink final : public Sink {
 public:
  // The chat service refuses bodies over this many bytes.
  static constexpr std::size_t kMaxBody = 10000;

  ChatSink(std::shared_ptr<const keybase::Chat> chat, keybase::ChatChannel channel,
           std::string progName);
  void write(std::span<const Line> lines) override;

 private:
  const std::shared_ptr<const keybase::Chat> chat_;
  const keybase::ChatChannel channel_;
  const std::string progName_;
};

}  // namespace logger
