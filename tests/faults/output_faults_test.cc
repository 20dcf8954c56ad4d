// Faults of the bot's own standard output: a reader that stops reading.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "matrix.h"
#include "os/unique_fd.h"
#include "rig.h"

namespace {

using namespace faults;

std::string readWaiting(const os::UniqueFd& fd) {
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) > 0;) text.append(buf, n);
  return text;
}

TEST(FaultMatrix, StandardOutputStalls) {
  // The bot's standard output is a FIFO of one page that the test holds open but does not read.
  harness::TempDir dir;
  const std::string fifo = dir.path + "/stdout";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const os::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader);
  ::fcntl(reader.get(), F_SETPIPE_SZ, 4096);
  Rig rig;
  rig.stdoutPath = fifo;
  // Every !honk fails at once (nothing listens at Tesla's address) and logs a line.
  const std::string url = "http://127.0.0.1:" + std::to_string(closedLoopbackPort());
  rig.start({{"CORVANE_TESLA_API_URL", url}, {"CORVANE_TESLA_AUTH_URL", url}});
  rig.link(kTeam);
  auto failOnce = [&] {
    const auto posted = rig.say("!honk");
    return rig.replies(posted.conv, 1, 0ms);
  };
  for (int i = 0; i < 5; ++i) failOnce();
  const long threadsBefore = threadsOf(rig.bot->pid());
  constexpr int kCommands = 40;
  int answered = 0;
  for (int i = 0; i < kCommands; ++i) {
    const auto got = failOnce();
    answered += got.size() == 1 && withoutTracker(got[0]) == kListFailure;
  }
  const long threadsStalled = threadsOf(rig.bot->pid());
  const std::string stalledOutput = readWaiting(reader);
  // The reader is back: the next line is preceded by the count of those lost.
  failOnce();
  std::string resumed;
  for (int i = 0; i < 100 && resumed.find("] Error: ") == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
    resumed += readWaiting(reader);
  }
  std::printf(
      "stalled standard output: %d failing commands, threads %ld before, %ld after; %zu "
      "bytes held in the pipe; then: %s",
      kCommands, threadsBefore, threadsStalled, stalledOutput.size(), resumed.c_str());

  runRows("standard output",
          {
              {"standard output is a pipe nobody reads (full after a few lines)",
               "every command is answered; no thread stays blocked on a log line",
               [&] {
                 EXPECT_EQ(answered, kCommands);
                 EXPECT_GT(stalledOutput.size(), 3000u) << "the pipe was never full";
                 // Held for good, every lost line would keep a thread: 40 and more.
                 EXPECT_LT(threadsStalled, threadsBefore + 12);
               }},
              {"the reader reads again", "one line counts the lines lost, then logging goes on",
               [&] {
                 EXPECT_NE(resumed.find(" log lines were lost: standard output did not take "
                                        "them in time\n"),
                           std::string::npos)
                     << resumed;
                 EXPECT_NE(resumed.find("] Error: "), std::string::npos) << resumed;
                 rig.expectAlive();
               }},
          });
}

}  // namespace
