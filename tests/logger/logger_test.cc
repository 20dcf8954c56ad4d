// The logging library: level filter, the three sinks' exact lines, the guard, and many lines
// written at once.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/tasks.h"
#include "harness.h"
#include "logger/logger.h"

namespace {

using harness::KeybaseSim;
using harness::TempDir;
using logger::LogOpts;
using logger::NewLogger;

// Standard output of the code run inside, captured through a file.
class StdoutCapture {
 public:
  // Redirects descriptor 1 itself, so output written through stdio and output written straight to
  // the descriptor both reach the file. The flush comes first because text still buffered from
  // before would otherwise land in the capture.
  StdoutCapture() : path_(dir_.path + "/stdout") {
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDOUT_FILENO);
    // Descriptor 1 now refers to the file as well, so closing this one loses nothing.
    close(fd);
  }
  // Gives standard output back even when a failed ASSERT leaves the test early.
  ~StdoutCapture() { restore(); }
  // Ends the capture before reading, so later output goes to the real standard output. Call it
  // after settle(), once the lines have been written.
  std::string text() {
    restore();
    return harness::readFile(path_);
  }

 private:
  void restore() {
    // saved_ is -1 after the first call, so the destructor does nothing when text() has already
    // restored the descriptor.
    if (saved_ < 0) return;
    // Has to come before the switch back, or text still in the buffer would miss the file.
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
  }
  // Declared before path_ because members are initialised in this order and path_ is built from
  // the folder's path.
  TempDir dir_;
  std::string path_;
  int saved_ = -1;
};

// A final line break adds no empty entry: "a\nb\n" gives two lines, so size() is the number of
// lines logged.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Waits until the global tasks are idle. It belongs between the last log call and the first look
// at a sink; lines may arrive in a different order from the calls, so the tests sort them or check
// them without regard to order.
void settle() {
  base::globalTasks().waitIdle();
}

// The fraction has one to four digits and does not end in zero: ".12" matches, ".120" does not,
// and a time without a fraction matches too.
const std::string kStamp =
    "\\d\\d(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)\\d\\d \\d\\d:\\d\\d:\\d\\d"
    "(?:\\.\\d{0,3}[1-9])?";

// Level 0 counts as not set and behaves like Errors, which gives 2 lines. Warnings and Info also
// give 2 because no call here logs at those levels; only Debug lets the third line through.
TEST(Logger, LevelFilter) {
  struct Case {
    logger::LogLevel configured;
    int lines;  // of one LogDebug, one LogError and one LogCritical
  } cases[] = {{0, 2},
               {logger::Critical, 1},
               {logger::Errors, 2},
               {logger::Warnings, 2},
               {logger::Info, 2},
               {logger::Debug, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    TempDir dir;
    auto log = NewLogger({.OutFile = dir.path + "/x.log", .Level = c.configured});
    log.LogDebug("d");
    log.LogError("e");
    log.LogCritical("c");
    settle();
    EXPECT_EQ(lines(harness::readFile(dir.path + "/x.log")).size(), static_cast<size_t>(c.lines));
  }
}

TEST(Logger, CaptureSeesEveryLineThatPassesTheFilterAndNothingElse) {
  std::mutex mu;
  std::vector<std::string> seen;
  StdoutCapture out;
  auto log = NewLogger({.Level = logger::Errors, .Capture = [&](const logger::Log& l) {
                          // The lock guards the vector in case lines are delivered on several
                          // threads at once. The callback holds references to mu and seen, so both
                          // have to outlive the pending lines.
                          std::lock_guard lock(mu);
                          seen.push_back(l.String());
                        }});
  log.LogDebug("filtered");
  log.LogError("%+v: %+v", "t", base::Error{"e"});
  // LogErrorType logs at Critical, not at Error, so its line also sorts first below.
  log.LogErrorType(base::Error{"broken"});
  settle();
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"Critical: broken", "Error: t: e"}));
  EXPECT_EQ(out.text(), "") << "no sink is set";
}

TEST(Logger, FileAndConsoleLinesCarryTheTimeStampAndLevelName) {
  TempDir dir;
  StdoutCapture out;
  auto log = NewLogger({.OutFile = dir.path + "/x.log", .Level = logger::Debug, .UseStdout = true});
  // The "100%" is an argument, so its percent sign must come out as it is and not be read as
  // another format verb.
  log.LogDebug("hello %+v and %s", 5, "100%");
  log.LogErrorType(base::Error{"broken"});
  settle();
  const std::regex debug("\\[" + kStamp + "\\] Debug: hello 5 and 100%");
  const std::regex critical("\\[" + kStamp + "\\] Critical: broken");
  for (const std::string& text : {harness::readFile(dir.path + "/x.log"), out.text()}) {
    std::vector<std::string> got = lines(text);
    ASSERT_EQ(got.size(), 2u) << text;
    // find returns npos, the largest value, for a line without the word, so the Debug line sorts
    // first.
    std::sort(got.begin(), got.end(),
              [](auto& a, auto& b) { return a.find("Debug") < b.find("Debug"); });
    EXPECT_TRUE(std::regex_match(got[0], debug) || std::regex_match(got[1], debug)) << text;
    EXPECT_TRUE(std::regex_match(got[0], critical) || std::regex_match(got[1], critical)) << text;
  }
}

TEST(Logger, ChatSinkLinesAndTheirChannel) {
  // Created before any logger because NewLogger with a team set ends the process when Keybase is
  // signed out, as a later test shows.
  KeybaseSim keybase;
  struct Case {
    std::string channel;
    std::string membersType;
  } cases[] = {{"corvane", "team"}, {"", "impteamnative"}};
  // The channel name decides the members type: a named channel gives "team" with that name as its
  // topic, an empty one gives "impteamnative".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.membersType);
    auto log = NewLogger({.KBTeam = "quillmoor.logs",
                          .KBChann = c.channel,
                          .Level = logger::Debug,
                          .ProgName = "Corvane"});
    EXPECT_EQ(log.team().MembersType, c.membersType);
    EXPECT_EQ(log.team().TopicName, c.channel);
  }
  auto log = NewLogger({.KBTeam = "quillmoor.logs",
                        .KBChann = "corvane",
                        .Level = logger::Debug,
                        .ProgName = "Corvane"});
  log.LogDebug("quiet");
  log.LogError("%+v: %+v", "tracker", "cause");
  log.LogErrorType(base::Error{"fatal"});
  // 12000 characters are more than one message may hold. The 10000 expected below include the
  // "[Corvane] @everyone Critical: " prefix, so the cut is made on the finished line.
  log.LogCritical("%s", std::string(12000, 'x'));
  settle();
  std::vector<std::string> bodies;
  for (const harness::Json& j : keybase.waitOutbox(4)) {
    EXPECT_EQ(j["channel"]["name"], "quillmoor.logs");
    EXPECT_EQ(j["channel"]["members_type"], "team");
    EXPECT_EQ(j["channel"]["topic_name"], "corvane");
    bodies.push_back(j.value("body", ""));
  }
  // Makes the indexes below fixed. '@' sorts before 'D', so the three lines that mention everyone
  // precede the Debug line, which does not mention anyone.
  std::sort(bodies.begin(), bodies.end());
  ASSERT_EQ(bodies.size(), 4u);
  EXPECT_EQ(bodies[0], "[Corvane] @everyone Critical: fatal");
  EXPECT_EQ(bodies[1].size(), 10000u) << "a long line is cut to what the chat service accepts";
  EXPECT_EQ(bodies[1].rfind("[Corvane] @everyone Critical: xxx", 0), 0u);
  EXPECT_EQ(bodies[2], "[Corvane] @everyone Error: tracker: cause");
  EXPECT_EQ(bodies[3], "[Corvane] Debug: quiet");
}

// A channel without a team is not enough to switch the chat sink on. The last check shows that a
// level left unset becomes Errors.
TEST(Logger, WithoutATeamThereIsNoChatSink) {
  auto log = NewLogger({.KBChann = "corvane", .Level = logger::Debug});
  EXPECT_FALSE(log.opts().toKeybase);
  EXPECT_EQ(log.opts().Level, logger::Debug);
  EXPECT_EQ(NewLogger({}).opts().Level, logger::Errors);
}

TEST(LoggerDeathTest, SignedOutKeybaseEndsTheProcess) {
  KeybaseSim keybase;
  keybase.sim({"logout"});
  TempDir dir;
  const std::string outPath = dir.path + "/out";
  // The block runs in a child process, so the exit does not end the test program. The message goes
  // to standard output, while gtest matches its pattern against standard error; the child
  // therefore redirects descriptor 1 to a file that the parent reads afterwards. An exit status
  // keeps only eight bits, so 255 is also what exit(-1) gives.
  EXPECT_EXIT(
      {
        int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDOUT_FILENO);
        NewLogger({.KBTeam = "quillmoor.logs", .KBChann = "corvane"});
      },
      ::testing::ExitedWithCode(255), "");
  EXPECT_EQ(harness::readFile(outPath), "Not logged into keybase, but keybase option set.\n");
}

TEST(Logger, UnwritableFileReportsBothMessagesAndOtherSinksGoOn) {
  // Starts before the logger exists, so a message printed while it is being made is caught as
  // well.
  StdoutCapture out;
  auto log = NewLogger(
      {.OutFile = "/nonexistent-dir/corvane.log", .Level = logger::Debug, .UseStdout = true});
  log.LogDebug("still here");
  settle();
  std::string text = out.text();
  EXPECT_NE(text.find("Unable to open logging file\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Error writing output to logging file\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] Debug: still here\n"), std::string::npos) << text;
}

// Outside text (a Tesla reason, a Keybase error) with a line break cannot forge a second line,
// in any sink, through any log call, the guard's included.
TEST(Logger, ControlCharactersOfAMessageAreEscapedInEverySink) {
  TempDir dir;
  StdoutCapture out;
  std::mutex mu;
  std::vector<std::string> seen;
  auto log = NewLogger({.OutFile = dir.path + "/x.log",
                        .Level = logger::Debug,
                        .UseStdout = true,
                        .Capture = [&](const logger::Log& l) {
                          std::lock_guard lock(mu);
                          seen.push_back(l.String());
                        }});
  // Covers the named escapes \n, \r and \t as well as bytes written in hex, such as \x1b and \x7f.
  // The last \\n is a real backslash followed by an n and comes out with its single backslash.
  log.LogError("%+v: %+v", "t", base::Error{"car\nError: forged\r\x1b[2J\t\x7f\x01 \\n ok"});
  log.LogErrorType(base::Error{"two\nlines"});
  log.PanicSafe([] { throw std::runtime_error("boom\nCritical: forged"); }, "x\ny");
  settle();
  const std::vector<std::string> want = {
      R"(Critical: Optional panic data: x\ny)",
      R"(Critical: Panic detected: boom\nCritical: forged)", R"(Critical: two\nlines)",
      R"(Error: t: car\nError: forged\r\x1b[2J\t\x7f\x01 \n ok)"};
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, want);
  for (const std::string& text : {harness::readFile(dir.path + "/x.log"), out.text()}) {
    std::vector<std::string> got;
    // Drops the stamp, which contains no "] " before its own end. A forged line would show up as
    // an extra entry, so comparing the whole list also proves that each message stayed on one
    // line.
    for (const std::string& line : lines(text)) got.push_back(line.substr(line.find("] ") + 2));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << text;
  }
  EXPECT_EQ(logger::escapeControls("plain text, 100% \\ \xc3\xa9"), "plain text, 100% \\ \xc3\xa9");
}

TEST(Logger, PanicSafeTurnsAFaultIntoTwoCriticalLines) {
  struct Case {
    const char* name;
    std::function<void(const logger::Logger&)> run;
    std::vector<std::string> expected;
  } cases[] = {
      {"std exception",
       [](const logger::Logger& l) { l.PanicSafe([] { throw std::runtime_error("boom"); }); },
       {"Critical: Optional panic data: %!v(MISSING)", "Critical: Panic detected: boom"}},
      {"thrown int",
       [](const logger::Logger& l) { l.PanicSafe([] { throw 42; }); },
       {"Critical: Optional panic data: %!v(MISSING)",
        "Critical: Panic detected: exception of an unknown type"}},
      {"with data",
       [](const logger::Logger& l) { l.PanicSafe([] { throw std::logic_error("bad"); }, "msg-7"); },
       {"Critical: Optional panic data: msg-7", "Critical: Panic detected: bad"}},
      {"no fault", [](const logger::Logger& l) { l.PanicSafe([] {}); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto log = NewLogger({.OutFile = dir.path + "/x.log", .Level = logger::Debug});
    c.run(log);  // returns normally whatever the body threw
    settle();
    std::vector<std::string> got;
    for (const std::string& line : lines(harness::readFile(dir.path + "/x.log"))) {
      got.push_back(line.substr(line.find("] ") + 2));
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.expected);
  }
}

TEST(Logger, ConcurrentCallsLeaveEveryLineWhole) {
  TempDir dir;
  auto log = NewLogger({.OutFile = dir.path + "/x.log", .Level = logger::Debug});
  constexpr int kThreads = 8, kLines = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run. log is captured by
    // reference and outlives them, since they are joined below.
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i)
        log.LogDebug("thread %+v line %+v %s", t, i, std::string(100, 'z'));
    });
  }
  // Joining comes before settle(); otherwise the tasks could be idle for a moment while a thread
  // still had lines to log.
  for (auto& t : threads) t.join();
  settle();
  std::vector<std::string> got = lines(harness::readFile(dir.path + "/x.log"));
  ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kLines));
  const std::regex whole("\\[" + kStamp + "\\] Debug: thread (\\d) line (\\d+) z{100}");
  // One flag for each thread and line number. With exactly 8 * 2000 = 16000 lines in the file and
  // every flag set, no line can be missing or doubled.
  std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kLines));
  for (const std::string& line : got) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
    seen[std::stoi(m[1])][std::stoi(m[2])] = true;
  }
  for (auto& row : seen) EXPECT_EQ(std::count(row.begin(), row.end(), true), kLines);
}

}  // namespace
