#include "os/process.h"
#include "os/error_text.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <chrono>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "files.h"

namespace os {
namespace {

using namespace std::chrono_literals;
using harness::noChildrenLeft;

ProcessResult runOk(const std::vector<std::string>& argv, std::string_view input = {},
                    std::chrono::milliseconds timeout = 20s) {
  auto result = runProcess(argv, input, timeout);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
  return result ? *result : ProcessResult{};
}

TEST(RunProcess, ExitStatusIsAValue) {
  const struct {
    std::vector<std::string> argv;
    int code;
    int signal;
    std::string described;
  } cases[] = {
      {{"true"}, 0, 0, "exited with status 0"},
      {{"false"}, 1, 0, "exited with status 1"},
      {{"sh", "-c", "exit 3"}, 3, 0, "exited with status 3"},
      {{"sh", "-c", "kill -TERM $$"}, -1, SIGTERM, "was killed by signal 15 (SIGTERM)"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = runOk(c.argv);
    EXPECT_EQ(r.status.code, c.code) << c.argv.back();
    EXPECT_EQ(r.status.signal, c.signal) << c.argv.back();
    EXPECT_EQ(r.status.describe(), c.described);
    EXPECT_EQ(r.status.success(), c.code == 0 && c.signal == 0);
  }
  EXPECT_TRUE(noChildrenLeft());
}

TEST(RunProcess, KeepsBothOutputsApart) {
  const ProcessResult r = runOk({"sh", "-c", "echo out; echo err >&2; echo more"});
  EXPECT_EQ(r.stdoutText, "out\nmore\n");
  EXPECT_EQ(r.stderrText, "err\n");
}

TEST(RunProcess, ArgumentsReachTheProgramUnchanged) {
  // No shell between us and the program: quotes, blanks and $ stay as they are.
  const ProcessResult r = runOk({"printf", "%s|", "a b", "$HOME", "'q'", ""});
  EXPECT_EQ(r.stdoutText, "a b|$HOME|'q'||");
}

TEST(RunProcess, LargeOutputOnBothStreams) {
  // Far more than a pipe holds, on both streams at once: needs the poll loop to drain both.
  const ProcessResult r = runOk({"sh", "-c", "seq 1 700000; seq 1 300000 >&2"});
  std::string out, err;
  for (int i = 1; i <= 700000; ++i) out += std::to_string(i) + "\n";
  for (int i = 1; i <= 300000; ++i) err += std::to_string(i) + "\n";
  EXPECT_TRUE(r.status.success());
  EXPECT_EQ(r.stdoutText.size(), out.size());
  EXPECT_TRUE(r.stdoutText == out);
  EXPECT_TRUE(r.stderrText == err);
}

TEST(RunProcess, LargeInputIsWrittenWhole) {
  const std::string input(8 << 20, 'x');
  const ProcessResult r = runOk({"wc", "-c"}, input);
  EXPECT_EQ(r.stdoutText, std::to_string(input.size()) + "\n");
}

TEST(RunProcess, LargeInputAndOutputTogether) {
  // cat writes while we still write: reading and writing must interleave.
  std::string input;
  for (int i = 0; i < 400000; ++i) input += std::to_string(i) + "\n";
  const ProcessResult r = runOk({"cat"}, input);
  EXPECT_EQ(r.stdoutText, input);
}

TEST(RunProcess, ChildThatIgnoresItsInputDoesNotHurtTheCaller) {
  // Writing to a child that has exited would raise SIGPIPE and end the test with a plain pipe.
  const std::string input(4 << 20, 'y');
  for (int i = 0; i < 5; ++i) {
    const ProcessResult r = runOk({"sh", "-c", "exit 4"}, input);
    EXPECT_EQ(r.status.code, 4);
  }
  const ProcessResult r = runOk({"head", "-c", "10"}, input);
  EXPECT_EQ(r.stdoutText, std::string(10, 'y'));
}

TEST(RunProcess, EndlessOutputIsCutOff) {
  auto r = runProcess({"head", "-c", "70000000", "/dev/zero"}, {}, 60s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "head -c 70000000 /dev/zero gave more than 64 MiB of output");
  EXPECT_TRUE(noChildrenLeft());
}

TEST(RunProcess, EmptyInputIsTheNullDevice) {
  const ProcessResult r = runOk({"wc", "-c"});
  EXPECT_EQ(r.stdoutText, "0\n");
}

TEST(RunProcess, HungChildIsKilledAtTheTimeLimit) {
  const auto started = std::chrono::steady_clock::now();
  auto r = runProcess({"sleep", "60"}, {}, 300ms);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "sleep 60 did not finish within 300 ms and was killed");
  EXPECT_LT(took, 30s);  // long before the child would have ended by itself
  EXPECT_TRUE(noChildrenLeft());
}

TEST(RunProcess, ChildThatStopsReadingItsInputStillTimesOut) {
  auto r = runProcess({"sleep", "60"}, std::string(4 << 20, 'z'), 300ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(noChildrenLeft());
}

TEST(RunProcess, OutputHeldOpenByAGrandchildDoesNotHoldTheCall) {
  // The program ends but leaves something running that still holds its output pipe.
  const auto started = std::chrono::steady_clock::now();
  const ProcessResult r = runOk({"sh", "-c", "sleep 2 & echo started"}, {}, 20s);
  EXPECT_EQ(r.stdoutText, "started\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1900ms);
}

TEST(RunProcess, MissingProgramIsAnError) {
  auto r = runProcess({"corvane-no-such-program"}, "input", 5s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "cannot run corvane-no-such-program: No such file or directory");
  auto empty = runProcess({}, {}, 5s);
  ASSERT_FALSE(empty.has_value());
  EXPECT_TRUE(noChildrenLeft());
}

TEST(RunProcess, ChildGetsOnlyTheStandardDescriptors) {
  const ProcessResult r = runOk({"ls", "/proc/self/fd"});
  // 0, 1, 2 and the one ls opened to read the folder.
  EXPECT_EQ(r.stdoutText, "0\n1\n2\n3\n");
}

TEST(RunProcess, ManyThreadsAtOnce) {
  // Each child must see its own input only, and no other run's pipe: with an inherited write
  // end a child's output would never end and its caller would hang until the time limit.
  constexpr int kThreads = 64;
  std::vector<std::string> outputs(kThreads), fds(kThreads);
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; ++t) {
    pool.emplace_back([t, &outputs, &fds] {
      for (int round = 0; round < 4; ++round) {
        const std::string input = "thread " + std::to_string(t) + " round " +
                                  std::to_string(round) + "\n" +
                                  std::string(100000, static_cast<char>('a' + t % 26));
        auto r = runProcess({"cat"}, input, 60s);
        if (!r || r->stdoutText != input) outputs[t] = "mismatch";
        auto l = runProcess({"ls", "/proc/self/fd"}, {}, 60s);
        if (l && l->stdoutText != "0\n1\n2\n3\n") fds[t] = l->stdoutText;
      }
    });
  }
  for (auto& thread : pool) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(outputs[t], "") << "thread " << t;
    EXPECT_EQ(fds[t], "") << "thread " << t;
  }
  EXPECT_TRUE(noChildrenLeft());
}

extern "C" void countAlarm(int) {}

TEST(RunProcess, InterruptedSystemCallsAreRetried) {
  // A signal handler without SA_RESTART makes poll, read and waitpid fail with EINTR.
  struct sigaction action {
  }, previous{};
  action.sa_handler = countAlarm;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
  itimerval every{{0, 500}, {0, 500}}, off{};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &every, nullptr), 0);

  const ProcessResult slow = runOk({"sh", "-c", "sleep 0.3; echo done"});
  std::string input(2 << 20, 'q');
  const ProcessResult big = runOk({"cat"}, input);

  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(slow.stdoutText, "done\n");
  EXPECT_EQ(big.stdoutText, input);
  EXPECT_TRUE(noChildrenLeft());
}

TEST(RunProcess, DurationText) {
  EXPECT_EQ(durationText(30s), "30 s");
  EXPECT_EQ(durationText(250ms), "250 ms");
  EXPECT_EQ(durationText(1500ms), "1500 ms");
}

}  // namespace
}  // namespace os
