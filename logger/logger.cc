#include "logger/logger.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "base/tasks.h"
#include "base/time_text.h"
#include "logger/console.h"
#include "os/fd_io.h"

namespace logger {

std::string timeStamp() {
  return base::logTimeStamp(base::WallTime::now());
}

Logger NewLogger(LogOpts opts) {
  auto state = std::make_shared<Logger::State>();
  if (opts.Level == 0) opts.Level = Errors;
  opts.toFile = false;
  opts.toKeybase = false;
  opts.toStdout = false;
  if (!opts.KBTeam.empty()) {
    auto client = std::make_shared<keybase::ChatClient>();
    state->team.Name = opts.KBTeam;
    if (!opts.KBChann.empty()) {
      state->team.MembersType = "team";
      state->team.TopicName = opts.KBChann;
    } else {
      state->team.MembersType = "impteamnative";
    }
    opts.toKeybase = true;
    if (!client->loggedIn()) {
      os::writeAll(STDOUT_FILENO, "Not logged into keybase, but keybase option set.\n");
      std::exit(255);
    }
    state->k = std::move(client);
  }
  if (!opts.OutFile.empty()) opts.toFile = true;
  opts.toStdout = opts.UseStdout;
  state->console = std::make_shared<Console>(STDOUT_FILENO);
  state->opts = std::move(opts);
  return Logger(std::move(state));
}

void Logger::LogErrorType(const base::Error& e) const {
  handle(Critical, e.message);
}

void Logger::handle(LogLevel level, const std::string& msg) const {
  // Escaped here, once for every sink, so that outside text inside a message cannot break the
  // line it is logged in.
  base::spawn([self = *this, logMsg = Log{level, escapeControls(msg)}] { self.handleLog(logMsg); });
}

void Logger::handleLog(const Log& logMsg) const {
  const LogOpts& o = state_->opts;
  if (logMsg.Level > o.Level) return;
  if (o.Capture) o.Capture(logMsg);
  // The sinks run at the same time, none waiting for another: each gets a task of its own but
  // the last, which runs on this task, as it has nothing left to do.
  if (o.toKeybase && (o.toFile || o.toStdout)) {
    base::spawn([self = *this, logMsg] { self.toKeybase(logMsg); });
  } else if (o.toKeybase) {
    return toKeybase(logMsg);
  }
  if (o.toFile && o.toStdout) {
    base::spawn([self = *this, logMsg] { self.toFile(logMsg); });
  } else if (o.toFile) {
    return toFile(logMsg);
  }
  if (o.toStdout) toStdout(logMsg);
}

std::string Logger::describeCurrentException() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "null";
  } catch (...) {
    return "exception of an unknown type";
  }
}

}  // namespace logger
