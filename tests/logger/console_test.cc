// The console sink's writer: a reader that stalls costs lines, counted and reported once, never a
// thread held for good.
#include "logger/console.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "os/unique_fd.h"

namespace {

using namespace std::chrono_literals;

// A connected pair: the end the console writes, the end the test reads.
struct Ends {
  os::UniqueFd write, read;
};

Ends smallPipe() {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  return {os::UniqueFd(fds[1]), os::UniqueFd(fds[0])};
}

Ends smallSocket() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const int size = 4096;
  ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  return {os::UniqueFd(fds[0]), os::UniqueFd(fds[1])};
}

// Everything waiting in the reading end.
std::string drain(const os::UniqueFd& fd) {
  std::string text;
  char buf[65536];
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) > 0;) text.append(buf, n);
  return text;
}

TEST(Console, LinesAStalledReaderCannotTakeAreCountedAndReportedOnce) {
  const struct {
    const char* name;
    std::function<Ends()> make;
  } cases[] = {{"pipe", smallPipe}, {"socket", smallSocket}};
  const std::string line = std::string(99, 'x') + "\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Ends ends = c.make();
    logger::Console console(ends.write.get(), 20ms);
    // Nobody reads: the buffer fills, then lines are lost instead of blocking this thread.
    int taken = 0;
    for (; console.lost() == 0 && taken < 100000; ++taken) console.writeLine(line);
    ASSERT_EQ(console.lost(), 1u);
    for (int i = 0; i < 9; ++i) console.writeLine(line);
    EXPECT_EQ(console.lost(), 10u);
    const std::string before = drain(ends.read);
    EXPECT_EQ(before.size(), line.size() * static_cast<std::size_t>(taken - 1));
    EXPECT_EQ(before.find_first_not_of(line), std::string::npos) << "only whole lines went out";

    // The reader is back: one notice, then the line.
    console.writeLine("after\n");
    console.writeLine("and on\n");
    EXPECT_EQ(console.lost(), 0u);
    const std::regex expected(
        "\\[\\d\\d[A-Z][a-z]{2}\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d+\\] 10 log lines were lost: "
        "standard output did not take them in time\nafter\nand on\n");
    const std::string after = drain(ends.read);
    EXPECT_TRUE(std::regex_match(after, expected)) << after;
  }
}

// Lines lost before they reached the writer (a full queue's) are told in the same notice.
TEST(Console, LinesLostBeforeTheWriterAreReportedWithItsOwn) {
  const Ends ends = smallPipe();
  logger::Console console(ends.write.get(), 20ms);
  console.countLost(3);
  console.writeLine("next\n");
  const std::regex expected(
      "\\[\\d\\d[A-Z][a-z]{2}\\d\\d \\d\\d:\\d\\d:\\d\\d(\\.\\d+)?\\] 3 log lines were lost: "
      "standard output did not take them in time\nnext\n");
  const std::string got = drain(ends.read);
  EXPECT_TRUE(std::regex_match(got, expected)) << got;
  EXPECT_EQ(console.lost(), 0u);
}

TEST(Console, AFileTakesEveryLine) {
  char path[] = "/tmp/corvane-console-XXXXXX";
  const os::UniqueFd fd(::mkstemp(path));
  ASSERT_TRUE(fd);
  ::unlink(path);
  logger::Console console(fd.get(), 20ms);
  for (int i = 0; i < 1000; ++i) console.writeLine("line " + std::to_string(i) + "\n");
  EXPECT_EQ(console.lost(), 0u);
  std::string text(64 * 1024, '\0');
  const ssize_t n = ::pread(fd.get(), text.data(), text.size(), 0);
  ASSERT_GT(n, 0);
  text.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1000);
  EXPECT_TRUE(text.ends_with("line 999\n"));
}

}  // namespace
