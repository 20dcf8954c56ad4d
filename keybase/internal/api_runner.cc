#include "keybase/internal/api_runner.h"

#include <condition_variable>

#include "base/json_text.h"
#include "base/text.h"
#include "keybase/internal/api_reply.h"
#include "os/error_text.h"
#include "os/process.h"

namespace keybase {

namespace {

using nlohmann::json;
using Clock = os::KeptProcess::Clock;

// A process ended after its answer (one beyond those kept, or on a fall-back) gets this long to
// exit by itself once its input is closed.
constexpr auto kCloseGrace = std::chrono::milliseconds(100);
// After a line that is no reply, how long the process may take to show how it ends.
constexpr auto kSettleAfterGarbage = std::chrono::milliseconds(200);

struct Turns {
  std::mutex mutex;
  std::condition_variable freed;
  std::size_t taken = 0;
};

Turns& turns() {
  static Turns* const all = new Turns;  // never destroyed: runs may end while the process exits
  return *all;
}

// A line that is a reply of the program's: an object with "result" or "error".
bool isReply(std::string_view line) {
  const json reply = base::parseJson(base::trim(line));
  return !reply.is_discarded() && reply.is_object() &&
         (reply.contains("result") || reply.contains("error"));
}

}  // namespace

RunTurn::RunTurn() {
  std::unique_lock lock(turns().mutex);
  turns().freed.wait(lock, [] { return turns().taken < kMaxTurns; });
  ++turns().taken;
}

RunTurn::~RunTurn() {
  {
    std::lock_guard lock(turns().mutex);
    --turns().taken;
  }
  turns().freed.notify_one();
}

ApiRunner::ApiRunner(std::vector<std::string> argv, std::chrono::milliseconds timeout)
    : argv_(std::move(argv)), label_(os::commandLabel(argv_)), timeout_(timeout) {}

ApiRunner::~ApiRunner() {
  for (os::KeptProcess& process : idle_) (void)process.close(kCloseGrace);
}

std::optional<os::KeptProcess> ApiRunner::takeIdle() {
  std::lock_guard lock(mutex_);
  while (!idle_.empty()) {
    os::KeptProcess process = std::move(idle_.back());
    idle_.pop_back();
    const auto ended = process.endedAlready();
    if (!ended) return process;
    // Ended well by itself after answering, with its input still open: the program answers one
    // request per process.
    if (ended->success() && process.answered() > 0) {
      perRequest_ = true;
      idle_.clear();
      return std::nullopt;
    }
    // Ended otherwise (killed, say) while idle: dropped, and the next one is tried.
  }
  return std::nullopt;
}

void ApiRunner::putBack(os::KeptProcess process) {
  {
    std::lock_guard lock(mutex_);
    if (!perRequest_ && idle_.size() < kKeptProcesses) {
      idle_.push_back(std::move(process));
      return;
    }
  }
  (void)process.close(kCloseGrace);
}

void ApiRunner::fallBack() {
  std::vector<os::KeptProcess> dropped;
  {
    std::lock_guard lock(mutex_);
    perRequest_ = true;
    dropped.swap(idle_);
  }
  for (os::KeptProcess& process : dropped) (void)process.close(kCloseGrace);
}

base::Result<json> ApiRunner::callOnce(std::string_view request,
                                       std::initializer_list<std::int64_t> successCodes) const {
  auto run = os::runProcess(argv_, request, timeout_);
  if (!run) return std::unexpected(run.error());
  return readReply(label_, *run, successCodes);
}

base::Result<json> ApiRunner::call(std::string_view request,
                                   std::initializer_list<std::int64_t> successCodes) {
  const RunTurn turn;
  const Clock::time_point deadline = Clock::now() + timeout_;
  std::optional<os::KeptProcess> process;
  if (!perRequest_) process = takeIdle();
  if (perRequest_) return callOnce(request, successCodes);
  if (!process) {
    auto started = os::KeptProcess::start(argv_);
    if (!started) return std::unexpected(started.error());
    process.emplace(std::move(*started));
  }
  const std::size_t answeredBefore = process->answered();
  // A line feed after each request: the program reads values with or without whitespace
  // between them, and a reader that takes a line at a time sees each request whole.
  std::string line;
  line.reserve(request.size() + 1);
  line.append(request).push_back('\n');
  os::KeptProcess::Answer answer = process->exchange(line, deadline);
  switch (answer.kind) {
    case os::KeptProcess::Answer::Kind::Line: {
      if (isReply(answer.line)) {
        auto reply = readReply(label_, {{}, std::move(answer.line), std::move(answer.errorText)},
                               successCodes);
        putBack(std::move(*process));
        return reply;
      }
      // Not a reply: the process is out of step with its requests and is dropped; what it says
      // next and how it ends make the error, as for a run of its own.
      std::string rest, err;
      const auto status =
          process->waitEnd(std::min(deadline, Clock::now() + kSettleAfterGarbage), rest, err);
      return readReply(label_, {status.value_or(os::ExitStatus{}), answer.line + "\n" + rest, err},
                       successCodes);
    }
    case os::KeptProcess::Answer::Kind::Ended:
      // It answered before and now ended well without a word: it takes one request per process,
      // and never read this one. From now on every request gets a process of its own.
      if (answeredBefore > 0 && answer.status.success() && base::trim(answer.rest).empty()) {
        fallBack();
        return callOnce(request, successCodes);
      }
      return readReply(label_, {answer.status, std::move(answer.rest), std::move(answer.errorText)},
                       successCodes);
    case os::KeptProcess::Answer::Kind::TimedOut:
      break;
  }
  return base::fail(label_ + " did not finish within " + os::durationText(timeout_) +
                    " and was killed");
}

}  // namespace keybase
