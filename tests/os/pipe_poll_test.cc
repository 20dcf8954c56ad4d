// PipePoll against tiny real programs: limits on what it holds, the wake descriptor, and a child
// it can only ask about (no pidfd).
#include "os/pipe_poll.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "files.h"

extern char** environ;

namespace os {
namespace {

using namespace std::chrono_literals;
using Wake = PipePoll::Wake;

PipePoll::Clock::time_point in(std::chrono::milliseconds d) {
  return PipePoll::Clock::now() + d;
}

PipePoll started(const std::vector<std::string>& argv, int wake = -1) {
  auto spawned = spawnProcess(argv);
  EXPECT_TRUE(spawned.has_value()) << (spawned ? "" : spawned.error().message);
  return spawned ? PipePoll(std::move(*spawned), wake) : PipePoll();
}

TEST(PipePoll, OutputIsReadUpToItsLimitAndNoFurther) {
  // One byte past the limit tells a line that ends right at it from one that goes on.
  const struct {
    const char* script;
    std::string held;
  } cases[] = {
      {"head -c 1000 /dev/zero | tr '\\000' x; echo", std::string(1000, 'x') + "\n"},
      {"head -c 200000 /dev/zero | tr '\\000' x", std::string(1001, 'x')},
  };
  for (const auto& c : cases) {
    PipePoll pipes = started({"sh", "-c", c.script});
    pipes.limitOutput(1000);
    EXPECT_TRUE(pipes.pumpUntil(in(30s), [&] { return pipes.outputFull(); })) << c.script;
    EXPECT_EQ(pipes.out(), c.held) << c.script;
    // Full: the pipe is left alone, however long the wait.
    EXPECT_NE(pipes.pump(in(100ms)), Wake::Failed) << c.script;
    EXPECT_EQ(pipes.out(), c.held) << c.script;
  }
  // Taking text away lets the reading go on.
  PipePoll pipes = started({"sh", "-c", "head -c 3000 /dev/zero | tr '\\000' x"});
  pipes.limitOutput(1000);
  std::size_t total = 0;
  while (pipes.pumpUntil(in(30s), [&] { return pipes.outputFull() || !pipes.outputOpen(); })) {
    total += pipes.out().size();
    pipes.out().clear();
    if (!pipes.outputOpen()) break;
  }
  EXPECT_EQ(total, 3000u);
  EXPECT_TRUE(pipes.waitEnd(in(30s)).value_or(ExitStatus{.code = -1}).success());
}

TEST(PipePoll, OnlyTheTailOfStandardErrorIsKept) {
  PipePoll pipes = started({"sh", "-c", "seq 1 100000 >&2; echo last >&2"});
  pipes.keepErrorTail(64);
  const auto status = pipes.waitEnd(in(30s));
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
  EXPECT_LE(pipes.err().size(), 128u);
  EXPECT_TRUE(pipes.err().ends_with("99999\n100000\nlast\n")) << pipes.err();
}

TEST(PipePoll, TheWakeDescriptorEndsThisWaitAndEveryLaterOne) {
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  ASSERT_TRUE(wake.valid());
  {
    PipePoll pipes = started({"sleep", "60"}, wake.get());
    std::thread waker([&wake] {
      std::this_thread::sleep_for(50ms);
      const std::uint64_t one = 1;
      EXPECT_EQ(::write(wake.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
    });
    EXPECT_EQ(pipes.pump(PipePoll::kNoDeadline), Wake::Woken);
    waker.join();
    EXPECT_TRUE(pipes.woken());
    EXPECT_EQ(pipes.pump(PipePoll::kNoDeadline), Wake::Woken);
    EXPECT_FALSE(pipes.waitEnd(PipePoll::kNoDeadline).has_value());
  }
  EXPECT_TRUE(harness::noChildrenLeft());
}

TEST(PipePoll, AChildWithoutAPidfdIsAskedAboutUntilItEnds) {
  // Started by hand, so that no pidfd watches it: after its output has closed, only asking
  // waitpid tells when it ends.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  ASSERT_EQ(::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK), 0);
  posix_spawn_file_actions_t actions;
  ASSERT_EQ(::posix_spawn_file_actions_init(&actions), 0);
  ASSERT_EQ(::posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1), 0);
  const char* argv[] = {"sh", "-c", "echo out; exec >&-; sleep 0.3; exit 5", nullptr};
  pid_t pid = -1;
  const int rc =
      ::posix_spawnp(&pid, "sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(rc, 0);
  writeEnd.reset();

  SpawnedProcess spawned{ChildProcess(pid, UniqueFd()), {}, std::move(readEnd), {}};
  PipePoll pipes(std::move(spawned));
  ASSERT_EQ(pipes.child().pidFd(), -1);
  const auto status = pipes.waitEnd(in(30s));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 5);
  EXPECT_EQ(pipes.out(), "out\n");
  EXPECT_FALSE(pipes.outputOpen());
}

}  // namespace
}  // namespace os
