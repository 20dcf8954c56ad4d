#pragma once
// A small leveled logger with three sinks: a file, standard output and a Keybase chat channel.
// No caller ever waits for a sink: a log call formats its text at once and hands the rest to a
// task, which starts one task per sink.
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/result.h"
#include "keybase/chat_client.h"
#include "logger/log.h"

namespace logger {

class Console;  // the console sink's writer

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
  // Handed every line that passes the level filter, on that line's task, before the sinks; empty
  // for none. Tests read the log through it, with no sink set.
  std::function<void(const Log&)> Capture{};
};

// Immutable once made; copies are cheap and share the chat client.
class Logger {
 public:
  template <class... A>
  void LogDebug(std::string_view msg, const A&... a) const {
    handle(Debug, base::format(msg, a...));
  }
  template <class... A>
  void LogError(std::string_view msg, const A&... a) const {
    handle(Errors, base::format(msg, a...));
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

  const LogOpts& opts() const { return state_->opts; }
  const keybase::ChatChannel& team() const { return state_->team; }

  // Sinks and the level filter; public so that tests can drive them one at a time.
  void handleLog(const Log& logMsg) const;
  void toFile(const Log& logMsg) const;
  void toStdout(const Log& logMsg) const;
  void toKeybase(const Log& logMsg) const;

 private:
  friend Logger NewLogger(LogOpts opts);
  struct State {
    LogOpts opts;
    std::shared_ptr<const keybase::ChatClient> k;  // the chat sink's own client, if any
    keybase::ChatChannel team;
    std::shared_ptr<Console> console;  // standard output, written within a short bound
  };

  explicit Logger(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  void handle(LogLevel level, const std::string& msg) const;
  static std::string describeCurrentException();

  std::shared_ptr<const State> state_;
};

// Ends the process with exit status 255 when a chat sink is configured and the local Keybase
// client is not signed in.
Logger NewLogger(LogOpts opts);

// "05Mar21 14:07:09.12" for now, in local time.
std::string timeStamp();

}  // namespace logger
