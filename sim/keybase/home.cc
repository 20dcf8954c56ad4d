/*
 * Does the state folder's file work with plain POSIX calls and turns each failure into an error
 * naming the path and the system's reason. The read and write functions take no lock themselves: a
 * caller that reads, changes and rewrites a file must hold a HomeLock across all three steps.
 * Descriptors sit in os::UniqueFd, so early returns close them.
 */
#include "sim/keybase/home.h"
#include "os/fd_io.h"
#include "os/unique_fd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim {
namespace {

// Reads errno, so call it straight after the failed system call.
std::string describe(std::string_view what, const std::filesystem::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

// Starts at the descriptor's current offset, which lets readFileFrom seek first; the caller keeps
// ownership of `fd`.
base::Result<std::string> readRest(int fd, const std::filesystem::path& path) {
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(describe("cannot read", path));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace

base::Result<Home> Home::fromEnvironment() {
  const char* dir = std::getenv("KEYBASE_SIM_HOME");
  if (dir == nullptr || *dir == '\0') {
    return base::fail("KEYBASE_SIM_HOME is not set: it names the simulator's state folder");
  }
  return Home(dir);
}

base::Result<HomeLock> HomeLock::acquire(const Home& home) {
  std::filesystem::path path = home.file(files::kLock);
  os::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (fd.get() < 0) return base::fail(describe("cannot open", path));
  // Blocks until the present holder lets go; a signal that interrupts the wait only restarts it.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return base::fail(describe("cannot lock", path));
  }
  // Ownership passes to the HomeLock here. If `fd` still closed the descriptor on return, the lock
  // would be lost at once.
  return HomeLock(fd.release());
}

HomeLock::~HomeLock() {
  // A moved-from lock holds -1 and has nothing to close.
  if (fd_ >= 0) ::close(fd_);  // closing drops the flock
}

base::Result<std::optional<std::string>> readFile(const std::filesystem::path& path) {
  os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // Lets callers tell a missing file (nullopt) from an empty one (an empty string).
    if (errno == ENOENT) return std::optional<std::string>();
    return base::fail(describe("cannot open", path));
  }
  auto text = readRest(fd.get(), path);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

base::Result<std::string> readFileFrom(const std::filesystem::path& path, std::uint64_t from) {
  os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::string();
    return base::fail(describe("cannot open", path));
  }
  // Seeking past the end succeeds; the next read then reports end of file, which gives the empty
  // result.
  if (::lseek(fd.get(), static_cast<off_t>(from), SEEK_SET) < 0) {
    return base::fail(describe("cannot seek in", path));
  }
  return readRest(fd.get(), path);
}

base::Result<> writeFileAtomically(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  {
    os::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) return base::fail(describe("cannot create", temporary));
    if (!os::writeAll(fd.get(), text)) return base::fail(describe("cannot write", temporary));
    // Closed by hand because a late write error may surface only here, and it must stop the
    // rename. release() keeps `fd` from closing the descriptor again.
    if (::close(fd.release()) != 0) return base::fail(describe("cannot close", temporary));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    return base::fail(describe("cannot rename over", path));
  }
  return {};
}

base::Result<> appendLine(const std::filesystem::path& path, std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text.push_back('\n');
  // O_APPEND places each write at the file's current end, so appenders do not overwrite one
  // another.
  os::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (fd.get() < 0) return base::fail(describe("cannot open", path));
  if (!os::writeAll(fd.get(), text)) return base::fail(describe("cannot append to", path));
  return {};
}

}  // namespace sim
