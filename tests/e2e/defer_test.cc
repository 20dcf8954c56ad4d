// Delayed commands: the confirmation, the wait, and the command going through the dispatch.
#include <cstdlib>
#include <ctime>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "base/time_text.h"
#include "harness.h"

namespace {

using namespace std::chrono_literals;
using harness::Bot;
using harness::KeybaseSim;
using harness::Post;

class Defer : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);  // the bot runs with TZ=UTC too
    tzset();
    bot.waitReady();
  }
  // Posts in a channel of its own and returns the conversation.
  std::string post(const std::string& text) {
    Post how;
    how.topic = "t" + std::to_string(++topics);
    return keybase.post(text, how).conv;
  }
  std::vector<std::string> replies(const std::string& conv, std::size_t count,
                                   std::chrono::milliseconds timeout = 20s) {
    keybase.waitOutbox(count, conv, timeout);
    return keybase.sentBodies(conv);
  }

  KeybaseSim keybase;
  Bot bot{keybase};
  int topics = 0;
};

// The due time of a confirmation sent about now for a delay of `delay`, allowing for the time
// the message took to arrive.
bool dueTimeIsAbout(const std::string& text, std::chrono::nanoseconds delay) {
  base::WallTime now = base::WallTime::now();
  for (int back = 0; back <= 5; ++back) {
    if (text == base::dueTimeText(now.plus(delay - std::chrono::seconds(back)))) return true;
  }
  return false;
}

TEST_F(Defer, ConfirmsWithTheDueTimeAndRunsTheCommandLater) {
  std::string conv = post("in 2h3m startcharge");
  std::vector<std::string> got = replies(conv, 1);
  ASSERT_EQ(got.size(), 1u);
  const std::string prefix = "I will run startcharge at ";
  ASSERT_EQ(got[0].rfind(prefix, 0), 0u) << got[0];
  EXPECT_TRUE(dueTimeIsAbout(got[0].substr(prefix.size()), 2h + 3min)) << got[0];
}

TEST_F(Defer, NestedDelaysRunOneAfterTheOther) {
  std::string conv = post("in 1s in 1s in 0 x");
  std::vector<std::string> got = replies(conv, 3);
  ASSERT_EQ(got.size(), 3u);
  const std::regex due(" at [A-Z][a-z]{2} [ 123][0-9] \\d\\d:\\d\\d:\\d\\d$");
  EXPECT_EQ(std::regex_replace(got[0], due, ""), "I will run in 1s in 0 x");
  EXPECT_EQ(std::regex_replace(got[1], due, ""), "I will run in 0 x");
  EXPECT_EQ(std::regex_replace(got[2], due, ""), "I will run x");
}

TEST_F(Defer, ZeroAndNegativeDelaysRunAtOnce) {
  for (const char* delay : {"0", "-0", "0s", "-5m"}) {
    SCOPED_TRACE(delay);
    std::string conv = post(std::string("in ") + delay + " in 0 x");
    std::vector<std::string> got = replies(conv, 2, 5s);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].rfind("I will run x at ", 0), 0u);
  }
  std::string conv = post("in -5m x");
  std::vector<std::string> got = replies(conv, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(dueTimeIsAbout(got[0].substr(std::string("I will run x at ").size()), -5min));
}

TEST_F(Defer, ExclamationMarksAndPercentSignsSurvive) {
  std::string conv = post("in 0 !in 0 100%s %+v");
  std::vector<std::string> got = replies(conv, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].rfind("I will run !in 0 100%s %+v at ", 0), 0u) << got[0];
  EXPECT_EQ(got[1].rfind("I will run 100%s %+v at ", 0), 0u) << got[1];
}

TEST_F(Defer, WithoutACommandOnlyConfirms) {
  std::string conv = post("in 0");
  std::vector<std::string> got = replies(conv, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rfind("I will run  at ", 0), 0u) << got[0];
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(keybase.sentBodies(conv).size(), 1u);
}

TEST_F(Defer, UnparsableDurationsAreReportedWithATracker) {
  const std::regex failure(
      "There was an error parsing your time input\\. Contact @dovrek42 for more information "
      "with code ([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
  for (const char* text :
       {"in 1H honk", "in 1d honk", "in abc", "in 1 h", "in  5s honk", "in", "wait 5"}) {
    SCOPED_TRACE(text);
    std::string conv = post(text);
    std::vector<std::string> got = replies(conv, 1);
    ASSERT_EQ(got.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(got[0], m, failure)) << got[0];
    const std::string tracker = m[1];
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (bot.logFile().find(tracker) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_NE(bot.logFile().find("] Error: " + tracker + ": "), std::string::npos) << bot.logFile();
  }
}

}  // namespace
