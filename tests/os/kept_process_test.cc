// KeptProcess against tiny real programs: cat answers each line as it reads it.
#include "os/kept_process.h"

#include <gtest/gtest.h>

#include <csignal>

namespace os {
namespace {

using namespace std::chrono_literals;
using Kind = KeptProcess::Answer::Kind;

// The deadline is a fixed point in time, so every exchange calls this anew to get its full
// allowance.
KeptProcess::Clock::time_point in(std::chrono::milliseconds d) {
  return KeptProcess::Clock::now() + d;
}

TEST(KeptProcess, AnswersLineAfterLineOnOneChild) {
  auto p = KeptProcess::start({"cat"});
  ASSERT_TRUE(p.has_value()) << p.error().message;
  const pid_t pid = p->pid();
  // The last request is a bare newline: cat's empty answer must still count as a Line, not as no
  // answer.
  for (const char* request : {"{\"a\":1}", "second", ""}) {
    const auto answer = p->exchange(std::string(request) + "\n", in(30s));
    ASSERT_EQ(answer.kind, Kind::Line);
    EXPECT_EQ(answer.line, request);
    EXPECT_TRUE(answer.written);
  }
  // An unchanged pid and a count of three show that one child gave all the answers.
  EXPECT_EQ(p->pid(), pid);
  EXPECT_EQ(p->answered(), 3u);
  EXPECT_FALSE(p->endedAlready().has_value());
  EXPECT_TRUE(p->close(5s).success());  // input closed: cat ends by itself
}

TEST(KeptProcess, ChildThatEndsOrHangsIsReportedAsSuch) {
  const struct {
    std::vector<std::string> argv;
    Kind kind;
    int code;
  } cases[] = {
      {{"true"}, Kind::Ended, 0},
      {{"false"}, Kind::Ended, 1},
      {{"sleep", "30"}, Kind::TimedOut, 0},
  };
  for (const auto& c : cases) {
    auto p = KeptProcess::start(c.argv);
    ASSERT_TRUE(p.has_value());
    // Only sleep gets the short deadline; 30 s keeps a slow machine from turning an expected Ended
    // into TimedOut.
    const auto answer = p->exchange("request\n", in(c.kind == Kind::TimedOut ? 100ms : 30s));
    EXPECT_EQ(answer.kind, c.kind) << c.argv[0];
    // A timed-out child has no exit code to compare, so the 0 in sleep's row goes unused.
    if (c.kind == Kind::Ended) {
      EXPECT_EQ(answer.status.code, c.code) << c.argv[0];
    }
  }
}

TEST(KeptProcess, ALineLongerThanTheLimitIsRefusedAsItIsRead) {
  // A line of exactly the limit is whole; the endless one after it is refused, its child killed.
  auto p = KeptProcess::start({"sh", "-c",
                               "read r; head -c 1000 /dev/zero | tr '\\000' x; echo; read r; "
                               "exec tr '\\000' y </dev/zero"},
                              nullptr, 1000);
  ASSERT_TRUE(p.has_value()) << p.error().message;
  const auto whole = p->exchange("first\n", in(30s));
  ASSERT_EQ(whole.kind, Kind::Line);
  EXPECT_EQ(whole.line, std::string(1000, 'x'));
  // The script's second read holds the endless output back until this request, so none of it can
  // mix with the first answer.
  const auto endless = p->exchange("second\n", in(30s));
  EXPECT_EQ(endless.kind, Kind::TooLong);
  // Asked without waiting: the child's end must already be known when the refusing exchange
  // returns.
  ASSERT_TRUE(p->endedAlready().has_value());
  EXPECT_EQ(p->endedAlready()->signal, SIGKILL);
  EXPECT_EQ(p->exchange("third\n", in(30s)).kind, Kind::Ended);
}

TEST(KeptProcess, ProgramThatCannotStartIsAnError) {
  // The failure comes from start itself, not as an Ended answer from a later exchange.
  EXPECT_FALSE(KeptProcess::start({"corvane-no-such-program"}).has_value());
}

}  // namespace
}  // namespace os
