#include "os/line_reader.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "os/error_text.h"

namespace os {

namespace {

constexpr std::size_t kMaxErrorLine = 1000;

}  // namespace

base::Result<ProcessLineReader> ProcessLineReader::start(const std::vector<std::string>& argv,
                                                         const Environment* env) {
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return base::fail("cannot make an event descriptor: " + errnoText(errno));
  SpawnOptions options;
  options.env = env;
  auto spawned = spawnProcess(argv, options);
  if (!spawned) return std::unexpected(spawned.error());
  return ProcessLineReader(std::move(*spawned), std::move(wake));
}

ProcessLineReader::ProcessLineReader(SpawnedProcess spawned, UniqueFd wake)
    : wake_(std::move(wake)), pipes_(std::move(spawned), wake_.get()) {}

void ProcessLineReader::interrupt() {
  const std::uint64_t one = 1;
  // The counter only has to become non-zero; a full counter (impossible here) changes nothing.
  [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

void ProcessLineReader::takeErrorLines() {
  // Only the last line is kept: enough to say why the child ended.
  std::string& errBuffer = pipes_.err();
  std::size_t start = 0;
  for (std::size_t nl; (nl = errBuffer.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string_view line(errBuffer.data() + start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lastErrorLine_.assign(line.substr(0, kMaxErrorLine));
  }
  errBuffer.erase(0, start);
  if (errBuffer.size() > kMaxErrorLine) {
    lastErrorLine_.assign(errBuffer, 0, kMaxErrorLine);
    errBuffer.clear();
  }
  if (!pipes_.errorOpen() && !errBuffer.empty()) {
    lastErrorLine_ = errBuffer;
    errBuffer.clear();
  }
}

std::optional<std::string> ProcessLineReader::nextLine() {
  std::string& outBuffer = pipes_.out();
  for (;;) {
    if (pipes_.woken()) return std::nullopt;
    const std::size_t nl = outBuffer.find('\n', scanned_);
    if (nl != std::string::npos) {
      std::string line = outBuffer.substr(0, nl);
      outBuffer.erase(0, nl + 1);
      scanned_ = 0;
      if (skipping_) {
        skipping_ = false;
        continue;
      }
      return line;
    }
    scanned_ = outBuffer.size();
    if (outBuffer.size() > kMaxLineLength) {
      outBuffer.clear();
      scanned_ = 0;
      skipping_ = true;
    }
    if (!pipes_.outputOpen()) {
      if (outBuffer.empty() || skipping_) return std::nullopt;
      std::string last = std::move(outBuffer);
      outBuffer.clear();
      scanned_ = 0;
      return last;
    }
    pipes_.pump(PipePoll::kNoDeadline);
    takeErrorLines();
    if (pipes_.outputOpen() && !pipes_.child().running()) dropOutputOfExitedChild();
  }
}

// The child has exited: what it wrote is in the pipe already, so that is read and the pipe is
// let go. A descendant that inherited the pipe may hold it open for ever; waiting for its end
// would leave a listener that can no longer hear anything.
void ProcessLineReader::dropOutputOfExitedChild() {
  // Bounded: a descendant that keeps writing must not keep us here.
  pipes_.readNow(64, 0);
  pipes_.closeOutput();
}

ExitStatus ProcessLineReader::finish(std::chrono::milliseconds grace) {
  ChildProcess& child = pipes_.child();
  pipes_.pumpUntil(std::chrono::steady_clock::now() + grace, [&] {
    takeErrorLines();
    return !child.running();
  });
  if (child.running()) {
    child.kill();
    child.wait();
  }
  // Whatever is still in the error pipe, up to its end or what a grandchild keeps open.
  pipes_.readNow(0, 16);
  takeErrorLines();
  return child.status().value_or(ExitStatus{.code = -1});
}

}  // namespace os
