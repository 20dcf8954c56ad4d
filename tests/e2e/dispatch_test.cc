// Which messages start a command: the first word, "!" removed, compared exactly with the
// catalogue's trigger words. Messages that start nothing leave no trace at all.
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using namespace std::chrono_literals;
using harness::Bot;
using harness::KeybaseSim;
using harness::Post;

// The delay command answers at once, so it shows whether a message was dispatched.
TEST(Dispatch, FirstWordWithoutExclamationMarksPicksTheCommand) {
  struct Case {
    std::string text;
    bool dispatched;
    std::string type = "";
  } cases[] = {
      {"in 0 x", true},
      {"!in 0 x", true},
      {"in! 0 x", true},
      {"i!n 0 x", true},
      {"!!in 0 x", true},
      {"!delay 0 x", true},
      {"!wait 0 x", true},
      {"In 0 x", false},
      {"IN 0 x", false},
      {" in 0 x", false},
      {"in\t0 x", false},
      {"in\n0 x", false},
      {"!", false},
      {"hello there", false},
      {"inx 0 x", false},
      {"!in 0 x", false, "attachment"},
      {"!in 0 x", false, "reaction"},
  };
  KeybaseSim keybase;
  Bot bot(keybase);
  bot.waitReady();
  std::vector<std::string> convs;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Post how;
    how.topic = "row" + std::to_string(i);
    how.type = cases[i].type;
    convs.push_back(keybase.post(cases[i].text, how).conv);
  }
  const std::regex confirmation("I will run x at [A-Z][a-z]{2} [ 123][0-9] \\d\\d:\\d\\d:\\d\\d");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (!cases[i].dispatched) continue;
    SCOPED_TRACE(cases[i].text);
    keybase.waitOutbox(1, convs[i]);
    std::vector<std::string> bodies = keybase.sentBodies(convs[i]);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_TRUE(std::regex_match(bodies[0], confirmation)) << bodies[0];
  }
  std::this_thread::sleep_for(500ms);  // time for a wrongly dispatched command to answer
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].dispatched) continue;
    SCOPED_TRACE(cases[i].text + " (" + cases[i].type + ")");
    EXPECT_TRUE(keybase.outbox(convs[i]).empty());
  }
  EXPECT_EQ(bot.logFile(), "") << "a message that starts nothing must not be logged";
}

}  // namespace
