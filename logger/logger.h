#pragma once
// A small leveled logger with three sinks: a file, standard output and a Keybase chat channel.
//
// A log call formats its text, filters it by level and escapes it in the caller's thread, then
// hands it to the capture hook and a copy to the queue of each sink that is on
// (logger/sink_queue.h), under one lock: every sink gets the lines in one order, the order in
// which they were logged. Each queue has a worker thread of its own that writes what waits, so
// a log call costs no task and does not wait for a sink, but for a full file. When a queue is
// full:
//  - the file's (kFileQueueLines) makes the caller wait for room: the file never loses a line;
//  - standard output's (kConsoleQueueLines) drops its oldest line. Those are counted with the
//    lines standard output did not take in time, and the next line that goes out is preceded by
//    the one line "N log lines were lost: standard output did not take them in time";
//  - the chat channel's (kChatQueueLines) drops its oldest line. When the sink takes its next
//    lines, one Warning line in the file (on standard output when there is no file) says "N log
//    lines were lost: the chat channel did not take them in time".
// The capture hook runs in the caller's thread, so a test sees a line once the log call returns.
// flush() waits for every line logged before it; the last copy of a Logger to go writes what is
// still queued before it goes. Only a line still queued when the process is killed is lost.
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/result.h"
#include "keybase/chat.h"
#include "keybase/chat_types.h"
#include "logger/log.h"

namespace logger {

// Lines each sink's queue holds at most.
inline constexpr std::size_t kFileQueueLines = 8192;
inline constexpr std::size_t kConsoleQueueLines = 1024;
inline constexpr std::size_t kChatQueueLines = 256;

struct LogOpts {
  // The three switches are set by NewLogger; whatever a caller puts in them is overwritten.
  bool toFile = false;
  bool toKeybase = false;
  bool toStdout = false;
  std::string OutFile{};   // empty for none
  std::string KBTeam{};    // team that receives log lines as chat messages; empty for none
  std::string KBChann{};   // channel of that team; empty for the team's own conversation
  LogLevel Level = 0;      // the most verbose level logged; 0 stands for Errors
  std::string ProgName{};  // shown at the head of every chat line
  bool UseStdout = false;
  // Handed every line that passes the level filter, in the logging thread, before any sink and
  // in the same order; empty for none. Tests read the log through it, with no sink set. It must
  // not log itself.
  std::function<void(const Log&)> Capture{};
};

// Immutable once made, but for what waits in its queues; copies are cheap and share the sinks.
class Logger {
 public:
  template <class... A>
  void LogDebug(std::string_view msg, const A&... a) const {
    handle(Debug, base::format(msg, a...));
  }
  template <class... A>
  void LogInfo(std::string_view msg, const A&... a) const {
    handle(Info, base::format(msg, a...));
  }
  template <class... A>
  void LogWarning(std::string_view msg, const A&... a) const {
    handle(Warnings, base::format(msg, a...));
  }
  template <class... A>
  void LogError(std::string_view msg, const A&... a) const {
    handle(Errors, base::format(msg, a...));
  }
  // A line at `level` that goes only as far as `reach` says (logger/log.h).
  template <class... A>
  void LogWithReach(LogLevel level, Reach reach, std::string_view msg, const A&... a) const {
    handle(level, base::format(msg, a...), reach);
  }
  template <class... A>
  void LogCritical(std::string_view msg, const A&... a) const {
    handle(Critical, base::format(msg, a...));
  }
  // An error's message, at the level Critical.
  void LogErrorType(const base::Error& e) const;

  // Runs `body`; an exception escaping it becomes the two critical lines "Panic detected: ..."
  // and "Optional panic data: ..." (the optional items as the format's arguments), and the
  // call then returns normally.
  template <class F, class... A>
  void PanicSafe(F&& body, const A&... data) const noexcept {
    std::string what;
    try {
      std::forward<F>(body)();
      return;
    } catch (...) {
      what = describeCurrentException();
    }
    LogCritical("Panic detected: %+v", what);
    LogCritical("Optional panic data: %+v", data...);
  }

  // Returns once every sink has written every line logged before the call (or, for a sink that
  // drops lines, dropped it).
  void flush() const;

  const LogOpts& opts() const;
  const keybase::ChatChannel& team() const;

 private:
  friend Logger NewLogger(LogOpts opts, std::shared_ptr<const keybase::Chat> chat);
  struct State;

  explicit Logger(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void handle(LogLevel level, const std::string& msg, Reach reach = {}) const;
  // The level filter, then the line to the capture hook and to every sink's queue.
  void handleLog(const Log& logMsg) const;
  static std::string describeCurrentException();

  std::shared_ptr<State> state_;
};

// The logger the options ask for. The chat sink sends through `chat` (the bot hands it the
// client it uses itself) and is on when KBTeam is set and a chat is given. Whether keybase is
// signed in is the caller's to check: this neither looks nor ends the process.
Logger NewLogger(LogOpts opts, std::shared_ptr<const keybase::Chat> chat = nullptr);

// "05Mar21 14:07:09.12" for now, in local time.
std::string timeStamp();

}  // namespace logger
