// Delayed commands through the real binary: the confirmation and real waits. The other cases run
// in-process in tests/bot.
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
    how.topic = std::string("t").append(std::to_string(++topics));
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

}  // namespace
