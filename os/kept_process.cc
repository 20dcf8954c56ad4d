#include "os/kept_process.h"

#include <algorithm>

namespace os {

namespace {

using Clock = KeptProcess::Clock;

// Of the child's standard error only the tail is kept: it is for error texts.
constexpr std::size_t kErrorTail = 16 << 10;

}  // namespace

KeptProcess::KeptProcess(SpawnedProcess spawned, std::size_t maxLine) : pipes_(std::move(spawned)) {
  pipes_.limitOutput(maxLine);
  pipes_.keepErrorTail(kErrorTail);
}

base::Result<KeptProcess> KeptProcess::start(const std::vector<std::string>& argv,
                                             const Environment* env, std::size_t maxLine) {
  SpawnOptions options;
  options.in = StdinSource::Socket;
  options.env = env;
  auto spawned = spawnProcess(argv, options);
  if (!spawned) return std::unexpected(spawned.error());
  return KeptProcess(std::move(*spawned), maxLine);
}

KeptProcess::Answer KeptProcess::exchange(std::string_view request, Clock::time_point deadline) {
  Answer answer;
  std::string& out = pipes_.out();
  pipes_.err().clear();  // the error text is this request's
  const bool couldWrite = pipes_.inputOpen();
  pipes_.write(request);
  // out()[0, scanned) holds no line feed: each byte read is searched once, however many chunks a
  // long line comes in.
  std::size_t scanned = 0;
  std::size_t nl = std::string::npos;
  auto lineReady = [&] {
    if (nl == std::string::npos) {
      nl = out.find('\n', scanned);
      if (nl == std::string::npos) scanned = out.size();
    }
    return nl != std::string::npos;
  };
  auto takeLine = [&]() -> bool {
    if (!lineReady()) return false;
    answer.kind = Answer::Kind::Line;
    answer.line = out.substr(0, nl);
    out.erase(0, nl + 1);
    ++answered_;
    return true;
  };
  auto finishAnswer = [&]() -> Answer& {
    answer.written = couldWrite && pipes_.pendingInput() == 0 && pipes_.inputOpen();
    pipes_.write({});  // `request` is the caller's: nothing may point into it after this call
    answer.errorText = pipes_.err();
    return answer;
  };
  ChildProcess& child = pipes_.child();
  pipes_.pumpUntil(deadline, [&] {
    return lineReady() || pipes_.outputFull() || !pipes_.outputOpen() || !child.running();
  });
  if (takeLine()) return finishAnswer();
  if (pipes_.outputFull()) {
    // The rest of the line stays unread in the pipe, which goes with the child.
    child.kill();
    child.wait();
    pipes_.closeInput();
    pipes_.closeOutput();
    out.clear();
    answer.kind = Answer::Kind::TooLong;
    return finishAnswer();
  }
  if (pipes_.outputOpen() && child.running()) {
    answer.kind = Answer::Kind::TimedOut;
    return finishAnswer();
  }
  // The child has ended or closed its output: take what is left, and how it ended.
  const auto status = pipes_.waitEnd(std::min(deadline, Clock::now() + PipePoll::kDrainAfterExit));
  if (takeLine()) return finishAnswer();
  if (!status) {
    child.kill();
    child.wait();
  }
  answer.kind = Answer::Kind::Ended;
  answer.status = *child.status();
  answer.rest = std::move(out);
  out.clear();
  return finishAnswer();
}

std::optional<ExitStatus> KeptProcess::endedAlready() {
  ChildProcess& child = pipes_.child();
  if (!child.running()) return child.status();
  return child.tryWait();
}

std::optional<ExitStatus> KeptProcess::waitEnd(Clock::time_point deadline, std::string& out,
                                               std::string& err) {
  const auto status = pipes_.waitEnd(deadline);
  out = pipes_.out();
  err = pipes_.err();
  return status;
}

ExitStatus KeptProcess::close(std::chrono::milliseconds grace) {
  pipes_.closeInput();
  if (auto status = pipes_.waitEnd(Clock::now() + grace)) return *status;
  pipes_.child().kill();
  return pipes_.child().wait();
}

}  // namespace os
