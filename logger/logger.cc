#include "logger/logger.h"

#include <unistd.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/time_text.h"
#include "logger/console.h"
#include "logger/sink_queue.h"
#include "logger/sinks.h"

namespace logger {

struct Logger::State {
  LogOpts opts;
  keybase::ChatChannel team;
  std::shared_ptr<Console> console;  // standard output; outlives the queues, whose sinks use it
  // In the order a line is handed to them: chat, file, standard output.
  std::vector<std::unique_ptr<SinkQueue>> queues;
  std::mutex order;  // held while one line is handed to every queue

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // The chat's queue ends first: the count of the lines it lost goes to the file.
  ~State() {
    for (auto& q : queues) q.reset();
  }
};

namespace {

// The line that says, in the file, how many lines the chat's queue dropped.
Line chatLossReport(std::size_t dropped) {
  return {{Warnings, base::format("%+v log lines were lost: the chat channel did not take them in "
                                  "time",
                                  dropped)},
          base::WallTime::now()};
}

}  // namespace

std::string timeStamp() {
  return base::logTimeStamp(base::WallTime::now());
}

Logger NewLogger(LogOpts opts, std::shared_ptr<const keybase::Chat> chat) {
  auto state = std::make_shared<Logger::State>();
  if (opts.Level == 0) opts.Level = Errors;
  opts.toFile = !opts.OutFile.empty();
  opts.toKeybase = !opts.KBTeam.empty() && chat != nullptr;
  opts.toStdout = opts.UseStdout;
  state->console = std::make_shared<Console>(STDOUT_FILENO);

  std::unique_ptr<SinkQueue> file, console, keybase;
  if (opts.toFile) {
    file = std::make_unique<SinkQueue>(std::make_unique<FileSink>(opts.OutFile, state->console),
                                       kFileQueueLines, SinkQueue::WhenFull::Wait);
  }
  if (opts.toStdout) {
    auto stdoutWriter = state->console;
    console = std::make_unique<SinkQueue>(
        std::make_unique<ConsoleSink>(state->console), kConsoleQueueLines,
        SinkQueue::WhenFull::DropOldest,
        [stdoutWriter](std::size_t dropped) { stdoutWriter->countLost(dropped); });
  }
  if (!opts.KBTeam.empty()) {
    state->team.Name = opts.KBTeam;
    if (!opts.KBChann.empty()) {
      state->team.MembersType = "team";
      state->team.TopicName = opts.KBChann;
    } else {
      state->team.MembersType = "impteamnative";
    }
  }
  if (opts.toKeybase) {
    SinkQueue* told = file ? file.get() : console.get();
    keybase = std::make_unique<SinkQueue>(
        std::make_unique<ChatSink>(std::move(chat), state->team, opts.ProgName), kChatQueueLines,
        SinkQueue::WhenFull::DropOldest, [told](std::size_t dropped) {
          if (told) told->push(chatLossReport(dropped));
        });
  }
  for (auto* q : {&keybase, &file, &console}) {
    if (*q) state->queues.push_back(std::move(*q));
  }
  state->opts = std::move(opts);
  return Logger(std::move(state));
}

const LogOpts& Logger::opts() const {
  return state_->opts;
}

const keybase::ChatChannel& Logger::team() const {
  return state_->team;
}

void Logger::LogErrorType(const base::Error& e) const {
  handle(Critical, e.message);
}

void Logger::handle(LogLevel level, const std::string& msg, Reach reach) const {
  // Escaped here, once for every sink, so that outside text inside a message cannot break the
  // line it is logged in.
  handleLog(Log{level, escapeControls(msg), reach});
}

void Logger::handleLog(const Log& logMsg) const {
  State& s = *state_;
  if (logMsg.Level > s.opts.Level) return;
  Line line{logMsg, base::WallTime::now()};
  // One order for every sink; a single one keeps the order of its own queue.
  std::unique_lock lock(s.order, std::defer_lock);
  if (s.queues.size() + (s.opts.Capture ? 1 : 0) > 1) lock.lock();
  if (s.opts.Capture) s.opts.Capture(logMsg);
  if (s.queues.empty()) return;
  for (std::size_t i = 0; i + 1 < s.queues.size(); ++i) s.queues[i]->push(line);
  s.queues.back()->push(std::move(line));
}

void Logger::flush() const {
  // In the order of the queues: what the chat's reports of lost lines add to the file is
  // flushed with it.
  for (const auto& q : state_->queues) q->flush();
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
