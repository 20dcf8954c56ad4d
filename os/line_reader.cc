#include "os/line_reader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "os/error_text.h"
#include "os/fd_io.h"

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
    : child_(std::move(spawned.child)),
      out_(std::move(spawned.stdoutFd)),
      err_(std::move(spawned.stderrFd)),
      wake_(std::move(wake)) {}

void ProcessLineReader::interrupt() {
  const std::uint64_t one = 1;
  // The counter only has to become non-zero; a full counter (impossible here) changes nothing.
  [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

bool ProcessLineReader::pump(int timeoutMs) {
  if (interrupted_) return false;
  pollfd fds[4];
  nfds_t count = 0;
  int outIndex = -1, errIndex = -1, childIndex = -1;
  fds[count++] = {wake_.get(), POLLIN, 0};
  if (out_) {
    outIndex = static_cast<int>(count);
    fds[count++] = {out_.get(), POLLIN, 0};
  }
  if (err_) {
    errIndex = static_cast<int>(count);
    fds[count++] = {err_.get(), POLLIN, 0};
  }
  if (child_.running() && child_.pidFd() >= 0) {
    childIndex = static_cast<int>(count);
    fds[count++] = {child_.pidFd(), POLLIN, 0};
  }
  if (count == 1 && timeoutMs < 0) return false;  // nothing left that could wake us
  int ready;
  do {
    ready = ::poll(fds, count, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) {
    // Not expected with valid descriptors; give up on the output rather than spin.
    out_.reset();
    err_.reset();
    return false;
  }
  if (fds[0].revents != 0) {
    interrupted_ = true;
    return false;
  }
  if (outIndex >= 0 && fds[outIndex].revents != 0) readAvailable(out_, outBuffer_);
  if (errIndex >= 0 && fds[errIndex].revents != 0) {
    readAvailable(err_, errBuffer_);
    takeErrorLines();
  }
  if (childIndex >= 0 && fds[childIndex].revents != 0) child_.tryWait();
  return true;
}

void ProcessLineReader::takeErrorLines() {
  // Only the last line is kept: enough to say why the child ended.
  std::size_t start = 0;
  for (std::size_t nl; (nl = errBuffer_.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string_view line(errBuffer_.data() + start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lastErrorLine_.assign(line.substr(0, kMaxErrorLine));
  }
  errBuffer_.erase(0, start);
  if (errBuffer_.size() > kMaxErrorLine) {
    lastErrorLine_.assign(errBuffer_, 0, kMaxErrorLine);
    errBuffer_.clear();
  }
  if (!err_ && !errBuffer_.empty()) {
    lastErrorLine_ = errBuffer_;
    errBuffer_.clear();
  }
}

std::optional<std::string> ProcessLineReader::nextLine() {
  for (;;) {
    if (interrupted_) return std::nullopt;
    const std::size_t nl = outBuffer_.find('\n', scanned_);
    if (nl != std::string::npos) {
      std::string line = outBuffer_.substr(0, nl);
      outBuffer_.erase(0, nl + 1);
      scanned_ = 0;
      if (skipping_) {
        skipping_ = false;
        continue;
      }
      return line;
    }
    scanned_ = outBuffer_.size();
    if (outBuffer_.size() > kMaxLineLength) {
      outBuffer_.clear();
      scanned_ = 0;
      skipping_ = true;
    }
    if (!out_) {
      if (outBuffer_.empty() || skipping_) return std::nullopt;
      std::string last = std::move(outBuffer_);
      outBuffer_.clear();
      scanned_ = 0;
      return last;
    }
    // Without a pidfd nothing signals the child's end, so look again every so often.
    const bool watched = child_.pidFd() >= 0;
    pump(child_.running() && !watched ? 50 : -1);
    if (!watched && child_.running()) child_.tryWait();
    if (out_ && !child_.running()) dropOutputOfExitedChild();
  }
}

// The child has exited: what it wrote is in the pipe already, so that is read and the pipe is
// let go. A descendant that inherited the pipe may hold it open for ever; waiting for its end
// would leave a listener that can no longer hear anything.
void ProcessLineReader::dropOutputOfExitedChild() {
  // Bounded: a descendant that keeps writing must not keep us here.
  for (int reads = 0; out_ && reads < 64; ++reads) {
    if (readAvailable(out_, outBuffer_) != ReadOutcome::Data) break;
  }
  out_.reset();
}

ExitStatus ProcessLineReader::finish(std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (child_.running() && !interrupted_ && !child_.tryWait()) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    // Without a pidfd nothing signals the child's end, so look again every few milliseconds.
    pump(child_.pidFd() >= 0 ? ms : std::min(ms, 5));
  }
  if (child_.running()) {
    child_.kill();
    child_.wait();
  }
  // Whatever is still in the error pipe, up to its end or what a grandchild keeps open.
  for (int reads = 0; err_ && reads < 16; ++reads) {
    if (readAvailable(err_, errBuffer_) != ReadOutcome::Data) break;
  }
  takeErrorLines();
  return child_.status().value_or(ExitStatus{.code = -1});
}

}  // namespace os
