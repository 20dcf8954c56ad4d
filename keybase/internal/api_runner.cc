#include "keybase/internal/api_runner.h"

#include <condition_variable>

#include "base/json_text.h"
#include "base/text.h"
#include "keybase/internal/api_reply.h"
#include "keybase/internal/api_requests.h"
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

ApiRunner::ApiRunner(std::vector<std::string> argv, std::chrono::milliseconds timeout,
                     std::size_t maxReply)
    : argv_(std::move(argv)),
      label_(os::commandLabel(argv_)),
      timeout_(timeout),
      maxReply_(maxReply) {}

ApiRunner::~ApiRunner() {
  for (os::KeptProcess& process : idle_) (void)process.close(kCloseGrace);
}

// Not asked whether it still runs (a system call per request): one that ended while idle shows
// it in the exchange, before reading the request, and call goes on to the next.
std::optional<os::KeptProcess> ApiRunner::takeIdle() {
  std::lock_guard lock(mutex_);
  if (idle_.empty()) return std::nullopt;
  os::KeptProcess process = std::move(idle_.back());
  idle_.pop_back();
  return process;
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

ApiRunner::Reading ApiRunner::readFor(std::int64_t id, json reply, const os::ProcessResult& run,
                                      std::initializer_list<std::int64_t> successCodes,
                                      const ResultCheck& matches) const {
  const auto otherRequest = [this] {
    return Reading{base::fail(label_ + " gave a reply to another request"), true};
  };
  // Output that is no reply at all is told as readReply tells it.
  if (isReplyObject(reply) && replyId(reply) != id) return otherRequest();
  auto result = readReply(label_, std::move(reply), run, successCodes);
  if (result && matches && !matches(*result)) return otherRequest();
  return {std::move(result), false};
}

ApiRunner::Reading ApiRunner::readFor(std::int64_t id, const os::ProcessResult& run,
                                      std::initializer_list<std::int64_t> successCodes,
                                      const ResultCheck& matches) const {
  return readFor(id, parseReply(run.stdoutText), run, successCodes, matches);
}

base::Result<json> ApiRunner::callOnce(std::int64_t id, std::string_view request,
                                       std::initializer_list<std::int64_t> successCodes,
                                       const ResultCheck& matches) const {
  auto run = os::runProcess(argv_, request, {.timeout = timeout_, .maxOutput = maxReply_});
  if (!run) return std::unexpected(run.error());
  return readFor(id, *run, successCodes, matches).result;
}

base::Result<json> ApiRunner::call(std::string_view request,
                                   std::initializer_list<std::int64_t> successCodes,
                                   const ResultCheck& matches) {
  const RunTurn turn;
  const Clock::time_point deadline = Clock::now() + timeout_;
  const std::int64_t id = ++lastId_;
  // A line feed after each request: the program reads values with or without whitespace
  // between them, and a reader that takes a line at a time sees each request whole.
  std::string line = requests::numbered(id, request);
  const std::size_t numberedSize = line.size();
  line.push_back('\n');
  const std::string_view numbered = std::string_view(line).substr(0, numberedSize);

  std::optional<os::KeptProcess> process;
  std::size_t answeredBefore = 0;
  os::KeptProcess::Answer answer;
  for (;;) {
    if (perRequest_) return callOnce(id, numbered, successCodes, matches);
    process = takeIdle();
    const bool kept = process.has_value();
    if (!process) {
      auto started = os::KeptProcess::start(argv_, nullptr, maxReply_);
      if (!started) return std::unexpected(started.error());
      process.emplace(std::move(*started));
    }
    answeredBefore = process->answered();
    answer = process->exchange(line, deadline);
    // A kept one that had ended while idle (killed, say) could not take the request: it is
    // dropped, and the next one is tried. One that ended well by itself is told below.
    if (!kept || answer.kind != os::KeptProcess::Answer::Kind::Ended || answer.written ||
        answer.status.success())
      break;
  }
  switch (answer.kind) {
    case os::KeptProcess::Answer::Kind::Line: {
      json reply = base::parseJson(base::trim(answer.line));
      if (isReplyObject(reply)) {
        Reading read =
            readFor(id, std::move(reply), {{}, std::move(answer.line), std::move(answer.errorText)},
                    successCodes, matches);
        // A reply to another request leaves the process out of step: it goes with `process`.
        if (!read.otherRequest) putBack(std::move(*process));
        return std::move(read.result);
      }
      // Not a reply: the process is out of step with its requests and is dropped; what it says
      // next and how it ends make the error, as for a run of its own.
      std::string rest, err;
      const auto status =
          process->waitEnd(std::min(deadline, Clock::now() + kSettleAfterGarbage), rest, err);
      const os::ProcessResult run{status.value_or(os::ExitStatus{}), answer.line + "\n" + rest,
                                  err};
      return readFor(id, run, successCodes, matches).result;
    }
    case os::KeptProcess::Answer::Kind::Ended: {
      // It answered before and now ended well without a word: it takes one request per process,
      // and never read this one. From now on every request gets a process of its own.
      if (answeredBefore > 0 && answer.status.success() && base::trim(answer.rest).empty()) {
        fallBack();
        return callOnce(id, numbered, successCodes, matches);
      }
      const os::ProcessResult run{answer.status, std::move(answer.rest),
                                  std::move(answer.errorText)};
      return readFor(id, run, successCodes, matches).result;
    }
    case os::KeptProcess::Answer::Kind::TooLong:
      return base::fail(os::outputTooLargeText(label_, maxReply_));
    case os::KeptProcess::Answer::Kind::TimedOut:
      break;
  }
  return base::fail(os::timedOutText(label_, timeout_));
}

}  // namespace keybase
