// The logging library: level filter, the three sinks' exact lines and their one order, the
// guard, what a full queue does, and many lines written at once.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"
#include "keybase/chat_client.h"
#include "logger/logger.h"

namespace {

using harness::KeybaseSim;
using harness::TempDir;
using logger::LogOpts;
using logger::NewLogger;

// Standard output of the code run inside, captured through a file.
class StdoutCapture {
 public:
  // Flushes first so that text already buffered goes to the real standard output. Then descriptor
  // 1 itself is pointed at the file, which catches direct writes to it as well as stdio output;
  // saved_ keeps the original for restore().
  StdoutCapture() : path_(dir_.path + "/stdout") {
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  ~StdoutCapture() { restore(); }
  // Ends the capture before reading: what is printed afterwards goes to the real standard output.
  // A second call reads the same file again.
  std::string text() {
    restore();
    return harness::readFile(path_);
  }

 private:
  // Runs from both text() and the destructor; saved_ at -1 makes the second run do nothing. The
  // flush comes before dup2 so that buffered text still lands in the file.
  void restore() {
    if (saved_ < 0) return;
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
  }
  // Declared before path_, whose initializer reads dir_.path; members are initialized in
  // declaration order.
  TempDir dir_;
  std::string path_;
  int saved_ = -1;
};

// getline drops the line ends, and a final one adds no empty entry: "a\nb\n" gives two lines, an
// empty text none.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A chat that records what is sent to a channel and can be held: while it is, a send waits.
class HeldChat final : public keybase::Chat {
 public:
  // Counts the send as begun, wakes waitEntered(), then waits while the chat is held. The wait
  // gives up mu_, so release() and bodies() can run meanwhile. The line is recorded after the
  // wait, so bodies() lists sends that got through, for example "quillmoor.logs#corvane [Corvane]
  // Debug: x".
  base::Result<> sendToChannel(const keybase::ChatChannel& channel,
                               std::string_view body) const override {
    std::unique_lock lock(mu_);
    ++entered_;
    // notify_all, because waitEntered() and held sends wait on the same condition variable with
    // different predicates.
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    bodies_.push_back(channel.Name + "#" + channel.TopicName + " " + std::string(body));
    return {};
  }
  base::Result<> sendMessage(const std::string&, std::string_view) const override {
    return unused();
  }
  base::Result<> react(const std::string&, std::uint64_t, std::string_view) const override {
    return unused();
  }
  base::Result<> deleteMessage(const std::string&, std::uint64_t) const override {
    return unused();
  }
  base::Result<keybase::KVEntry> kvGet(const std::string&, const std::string&,
                                       const std::string&) const override {
    return std::unexpected(unused().error());
  }
  base::Result<> kvPut(const std::string&, const std::string&, const std::string&,
                       const std::string&, std::int64_t) const override {
    return unused();
  }
  base::Result<> kvDelete(const std::string&, const std::string&, const std::string&,
                          std::int64_t) const override {
    return unused();
  }

  void hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mu_);
    held_ = false;
    changed_.notify_all();
  }
  // Waits until `n` sends have begun.
  void waitEntered(int n) const {
    // entered_ counts from construction and is not reset by hold() or release(), so n is a total.
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return entered_ >= n; });
  }
  // Returns a copy made under the lock, since a send on another thread may still append.
  std::vector<std::string> bodies() const {
    std::lock_guard lock(mu_);
    return bodies_;
  }

 private:
  // Shared by the methods other than sendToChannel: they fail and record nothing, so bodies()
  // holds channel sends alone.
  static base::Result<> unused() { return base::fail("not for the log"); }

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  mutable std::vector<std::string> bodies_;
  mutable int entered_ = 0;
  bool held_ = false;
};

// The text after "] " of every line: what a file or console line says past its time stamp.
std::vector<std::string> unstamped(const std::string& text) {
  // Cuts at the first "] ", so a later one in the message stays. The lines must carry a stamp;
  // "[...] Error: loud" gives "Error: loud".
  std::vector<std::string> out;
  for (const std::string& line : lines(text)) out.push_back(line.substr(line.find("] ") + 2));
  return out;
}

// The fraction may be missing, has at most four digits and does not end in zero: ".5" matches,
// ".50" does not. The groups do not capture, so a pattern built around this one can number its own
// groups from 1.
const std::string kStamp =
    "\\d\\d(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)\\d\\d \\d\\d:\\d\\d:\\d\\d"
    "(?:\\.\\d{0,3}[1-9])?";

TEST(Logger, LevelFilter) {
  // Level 0 gives the same two lines as Errors. Warnings and Info do too, because the test logs
  // nothing at those levels.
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
    // Lines are queued when logged, so the file is read after a flush.
    log.flush();
    EXPECT_EQ(lines(harness::readFile(dir.path + "/x.log")).size(), static_cast<size_t>(c.lines));
  }
}

TEST(Logger, CaptureSeesEveryLineThatPassesTheFilterAndNothingElse) {
  std::mutex mu;
  std::vector<std::string> seen;
  StdoutCapture out;
  auto log = NewLogger({.Level = logger::Errors, .Capture = [&](const logger::Log& l) {
                          std::lock_guard lock(mu);
                          seen.push_back(l.String());
                        }});
  log.LogDebug("filtered");
  log.LogError("%+v: %+v", "t", base::Error{"e"});
  log.LogErrorType(base::Error{"broken"});
  log.flush();
  // Sorted before comparing, so this test does not depend on order; the expected list is in sorted
  // order too.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"Critical: broken", "Error: t: e"}));
  EXPECT_EQ(out.text(), "") << "no sink is set";
}

TEST(Logger, FileAndConsoleLinesCarryTheTimeStampAndLevelName) {
  TempDir dir;
  StdoutCapture out;
  auto log = NewLogger({.OutFile = dir.path + "/x.log", .Level = logger::Debug, .UseStdout = true});
  log.LogDebug("hello %+v and %s", 5, "100%");
  log.LogErrorType(base::Error{"broken"});
  log.flush();
  const std::regex debug("\\[" + kStamp + "\\] Debug: hello 5 and 100%");
  const std::regex critical("\\[" + kStamp + "\\] Critical: broken");
  // Both texts are read before the loop body runs, and out.text() has put standard output back by
  // then, so failure messages can be seen.
  for (const std::string& text : {harness::readFile(dir.path + "/x.log"), out.text()}) {
    std::vector<std::string> got = lines(text);
    ASSERT_EQ(got.size(), 2u) << text;
    // The line without "Debug" gives npos and sorts last, which puts the Debug line first.
    std::sort(got.begin(), got.end(),
              [](auto& a, auto& b) { return a.find("Debug") < b.find("Debug"); });
    EXPECT_TRUE(std::regex_match(got[0], debug) || std::regex_match(got[1], debug)) << text;
    EXPECT_TRUE(std::regex_match(got[0], critical) || std::regex_match(got[1], critical)) << text;
  }
}

// Through the real client, the one the bot also uses for its replies, and the simulator.
TEST(Logger, ChatSinkLinesAndTheirChannel) {
  KeybaseSim keybase;
  const auto chat = std::make_shared<const keybase::ChatClient>();
  struct Case {
    std::string channel;
    std::string membersType;
  } cases[] = {{"corvane", "team"}, {"", "impteamnative"}};
  // A team with a channel is addressed as "team" with the channel as topic; without one, the
  // members type becomes "impteamnative" and the topic stays empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.membersType);
    auto log = NewLogger({.KBTeam = "quillmoor.logs",
                          .KBChann = c.channel,
                          .Level = logger::Debug,
                          .ProgName = "Corvane"},
                         chat);
    EXPECT_EQ(log.team().MembersType, c.membersType);
    EXPECT_EQ(log.team().TopicName, c.channel);
  }
  auto log = NewLogger({.KBTeam = "quillmoor.logs",
                        .KBChann = "corvane",
                        .Level = logger::Debug,
                        .ProgName = "Corvane"},
                       chat);
  log.LogDebug("quiet");
  log.LogError("%+v: %+v", "tracker", "cause");
  log.LogErrorType(base::Error{"fatal"});
  // Longer than the limit checked below. The 10000 characters kept include the 30 of "[Corvane]
  // @everyone Critical: ", not the message alone.
  log.LogCritical("%s", std::string(12000, 'x'));
  log.flush();
  std::vector<std::string> bodies;
  for (const harness::Json& j : keybase.waitOutbox(4)) {
    EXPECT_EQ(j["channel"]["name"], "quillmoor.logs");
    EXPECT_EQ(j["channel"]["members_type"], "team");
    EXPECT_EQ(j["channel"]["topic_name"], "corvane");
    bodies.push_back(j.value("body", ""));
  }
  // In the order logged.
  ASSERT_EQ(bodies.size(), 4u);
  EXPECT_EQ(bodies[0], "[Corvane] Debug: quiet");
  EXPECT_EQ(bodies[1], "[Corvane] @everyone Error: tracker: cause");
  EXPECT_EQ(bodies[2], "[Corvane] @everyone Critical: fatal");
  EXPECT_EQ(bodies[3].size(), 10000u) << "a long line is cut to what the chat service accepts";
  // rfind with position 0 can match at the start alone, so this is a starts-with check.
  EXPECT_EQ(bodies[3].rfind("[Corvane] @everyone Critical: xxx", 0), 0u);
}

// A line's reach decides the channel only: the file keeps every line, and a line may reach the
// channel without its mention, or not at all.
TEST(Logger, AReachKeepsALineFromTheChannelOrItsMentionButNeverFromTheFile) {
  TempDir dir;
  const auto chat = std::make_shared<const HeldChat>();
  auto log = NewLogger({.OutFile = dir.path + "/x.log",
                        .KBTeam = "quillmoor.logs",
                        .KBChann = "corvane",
                        .Level = logger::Debug,
                        .ProgName = "Corvane"},
                       chat);
  log.LogWithReach(logger::Errors, {.channel = true, .mention = false}, "quiet %+v", 1);
  // The mention is left at its default here; without the channel there is nothing to carry it.
  log.LogWithReach(logger::Critical, {.channel = false}, "file only");
  log.LogWithReach(logger::Info, {.channel = false, .mention = false}, "audit");
  log.LogInfo("info %s", "line");
  log.LogWarning("warning");
  log.LogError("loud");
  log.flush();
  // Four of the six lines: both with channel = false are missing. Info and Warning carry no
  // mention by themselves, Error does unless its reach takes it away.
  EXPECT_EQ(chat->bodies(), (std::vector<std::string>{
                                "quillmoor.logs#corvane [Corvane] Error: quiet 1",
                                "quillmoor.logs#corvane [Corvane] Info: info line",
                                "quillmoor.logs#corvane [Corvane] Warning: warning",
                                "quillmoor.logs#corvane [Corvane] @everyone Error: loud",
                            }));
  EXPECT_EQ(unstamped(harness::readFile(dir.path + "/x.log")),
            (std::vector<std::string>{"Error: quiet 1", "Critical: file only", "Info: audit",
                                      "Info: info line", "Warning: warning", "Error: loud"}));
}

TEST(Logger, TheChatSinkNeedsATeamAndAChat) {
  const auto chat = std::make_shared<const HeldChat>();
  const struct {
    const char* name;
    LogOpts opts;
    std::shared_ptr<const keybase::Chat> chat;
    bool on;
  } cases[] = {
      {"a channel without a team", {.KBChann = "corvane", .Level = logger::Debug}, chat, false},
      {"a team without a chat",
       {.KBTeam = "quillmoor.logs", .Level = logger::Debug},
       nullptr,
       false},
      {"a team and a chat",
       {.KBTeam = "quillmoor.logs", .Level = logger::Debug, .ProgName = "Corvane"},
       chat,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = NewLogger(c.opts, c.chat);
    // None of the rows sets toKeybase, so the value read back is what NewLogger worked out.
    EXPECT_EQ(log.opts().toKeybase, c.on);
    EXPECT_EQ(log.opts().Level, logger::Debug);
    log.LogDebug("x");
    log.flush();
  }
  // The rows share one chat, so a line from either of the first two would show up here. Nothing
  // follows "#" because the third row names no channel.
  EXPECT_EQ(chat->bodies(), std::vector<std::string>{"quillmoor.logs# [Corvane] Debug: x"});
  // Without a level in the options, Errors is read back.
  EXPECT_EQ(NewLogger({}).opts().Level, logger::Errors);
}

// Start-up refuses a signed-out keybase (status 255 and its line, asserted end to end); the
// logger itself neither looks nor ends the process: its chat lines fail quietly, the file goes
// on, and standard output stays silent.
TEST(Logger, ASignedOutChatNeitherEndsTheProcessNorStopsTheOtherSinks) {
  KeybaseSim keybase;
  keybase.sim({"logout"});
  TempDir dir;
  StdoutCapture out;
  const auto chat = std::make_shared<const keybase::ChatClient>();
  // Stops the test if the logout did not take, since the rest would then prove nothing.
  ASSERT_FALSE(chat->loggedIn());
  auto log = NewLogger({.OutFile = dir.path + "/x.log",
                        .KBTeam = "quillmoor.logs",
                        .KBChann = "corvane",
                        .Level = logger::Debug},
                       chat);
  // The sink counts as on although sends will fail: being signed in plays no part in it.
  EXPECT_TRUE(log.opts().toKeybase);
  log.LogError("still here");
  log.flush();
  EXPECT_EQ(unstamped(harness::readFile(dir.path + "/x.log")),
            std::vector<std::string>{"Error: still here"});
  EXPECT_TRUE(keybase.outbox().empty()) << "keybase refuses a send while signed out";
  EXPECT_EQ(out.text(), "");
}

TEST(Logger, UnwritableFileReportsBothMessagesAndOtherSinksGoOn) {
  StdoutCapture out;
  auto log = NewLogger(
      {.OutFile = "/nonexistent-dir/corvane.log", .Level = logger::Debug, .UseStdout = true});
  log.LogDebug("still here");
  log.flush();
  // Both notices are looked for anywhere in the text, so their order and what precedes them are
  // not checked.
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
  // "\\n" is already a backslash and an n, and comes out unchanged: backslashes are not escaped.
  // The control bytes become \n, \r, \t or a form such as \x1b.
  log.LogError("%+v: %+v", "t", base::Error{"car\nError: forged\r\x1b[2J\t\x7f\x01 \\n ok"});
  log.LogErrorType(base::Error{"two\nlines"});
  log.PanicSafe([] { throw std::runtime_error("boom\nCritical: forged"); }, "x\ny");
  log.flush();
  const std::vector<std::string> want = {R"(Error: t: car\nError: forged\r\x1b[2J\t\x7f\x01 \n ok)",
                                         R"(Critical: two\nlines)",
                                         R"(Critical: Panic detected: boom\nCritical: forged)",
                                         R"(Critical: Optional panic data: x\ny)"};
  // Compared in order: the guard's two lines come after the ones logged before it, the fault
  // first, then its data.
  EXPECT_EQ(seen, want);
  for (const std::string& text : {harness::readFile(dir.path + "/x.log"), out.text()}) {
    EXPECT_EQ(unstamped(text), want) << text;
  }
  // The bytes c3 a9 are UTF-8 for é; text beyond ASCII must not be taken for control characters.
  EXPECT_EQ(logger::escapeControls("plain text, 100% \\ \xc3\xa9"), "plain text, 100% \\ \xc3\xa9");
}

TEST(Logger, PanicSafeTurnsAFaultIntoTwoCriticalLines) {
  struct Case {
    const char* name;
    std::function<void(const logger::Logger&)> run;
    // Without data the second line ends in "%!v(MISSING)". A thrown int has no what(), so its text
    // is fixed, and a body that does not throw logs nothing.
    std::vector<std::string> expected;
  } cases[] = {
      {"std exception",
       [](const logger::Logger& l) { l.PanicSafe([] { throw std::runtime_error("boom"); }); },
       {"Critical: Panic detected: boom", "Critical: Optional panic data: %!v(MISSING)"}},
      {"thrown int",
       [](const logger::Logger& l) { l.PanicSafe([] { throw 42; }); },
       {"Critical: Panic detected: exception of an unknown type",
        "Critical: Optional panic data: %!v(MISSING)"}},
      {"with data",
       [](const logger::Logger& l) { l.PanicSafe([] { throw std::logic_error("bad"); }, "msg-7"); },
       {"Critical: Panic detected: bad", "Critical: Optional panic data: msg-7"}},
      {"no fault", [](const logger::Logger& l) { l.PanicSafe([] {}); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto log = NewLogger({.OutFile = dir.path + "/x.log", .Level = logger::Debug});
    c.run(log);  // returns normally whatever the body threw
    log.flush();
    EXPECT_EQ(unstamped(harness::readFile(dir.path + "/x.log")), c.expected);
  }
}

// Lines logged from several threads at once reach the capture hook and every sink in one and
// the same order, each thread's in the order it logged them.
TEST(Logger, EverySinkGetsTheLinesInTheOrderTheyWereLogged) {
  TempDir dir;
  StdoutCapture out;
  const auto chat = std::make_shared<const HeldChat>();
  std::mutex mu;
  std::vector<std::string> seen;
  auto log = NewLogger({.OutFile = dir.path + "/x.log",
                        .KBTeam = "quillmoor.logs",
                        .KBChann = "corvane",
                        .Level = logger::Debug,
                        .ProgName = "Corvane",
                        .UseStdout = true,
                        .Capture =
                            [&](const logger::Log& l) {
                              std::lock_guard lock(mu);
                              seen.push_back(l.String());
                            }},
                       chat);
  constexpr int kThreads = 4, kLines = 50;  // the chat's queue holds them all
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i) log.LogDebug("thread %+v line %+v", t, i);
    });
  }
  // Joined before the flush, so that it covers the lines of all four threads.
  for (auto& t : threads) t.join();
  log.flush();

  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
  std::vector<std::string> chatLines;
  for (const std::string& body : chat->bodies()) {
    // Cuts the fixed channel and name prefix, leaving the same text as l.String() gave in the
    // hook.
    chatLines.push_back(body.substr(std::string("quillmoor.logs#corvane [Corvane] ").size()));
  }
  EXPECT_EQ(unstamped(harness::readFile(dir.path + "/x.log")), seen);
  EXPECT_EQ(unstamped(out.text()), seen);
  EXPECT_EQ(chatLines, seen);
  // next[t] is the line number expected from thread t. It starts at 0 and goes up by one per line
  // seen, so a gap, a repeat or a swap within a thread fails.
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : seen) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "Debug: thread %d line %d", &t, &i), 2) << line;
    EXPECT_EQ(i, next[t]++) << line;
  }
}

// A chat that stops taking lines costs the chat its oldest lines, never the caller a wait nor
// the file a line; once the chat takes lines again, one line in the file says how many it lost.
TEST(Logger, AFullChatQueueDropsItsOldestLinesAndSaysSoOnceInTheFile) {
  TempDir dir;
  const auto chat = std::make_shared<HeldChat>();
  chat->hold();
  auto log = NewLogger({.OutFile = dir.path + "/x.log",
                        .KBTeam = "quillmoor.logs",
                        .KBChann = "corvane",
                        .Level = logger::Debug,
                        .ProgName = "Corvane"},
                       chat);
  log.LogDebug("line 0");
  chat->waitEntered(1);  // "line 0" is being sent; the queue behind it is empty
  constexpr int kOver = 10;
  const int last = static_cast<int>(logger::kChatQueueLines) + kOver;
  for (int i = 1; i <= last; ++i) log.LogDebug("line %+v", i);
  // The held send cannot return until this, and the checks below need its line.
  chat->release();
  log.flush();

  std::vector<std::string> sent, logged;
  sent.push_back("quillmoor.logs#corvane [Corvane] Debug: line 0");
  for (int i = 0; i <= last; ++i) {
    if (i > kOver)
      sent.push_back("quillmoor.logs#corvane [Corvane] Debug: line " + std::to_string(i));
    logged.push_back("Debug: line " + std::to_string(i));
  }
  // Comes last in the file and does not go to the chat. The 10 is kOver written out, so the two
  // change together.
  logged.push_back("Warning: 10 log lines were lost: the chat channel did not take them in time");
  EXPECT_EQ(chat->bodies(), sent) << "lines 1 to 10, the oldest waiting, were dropped";
  EXPECT_EQ(unstamped(harness::readFile(dir.path + "/x.log")), logged);
}

// The last copy of a logger to go writes what is still queued: a line logged just before the
// end is not lost.
TEST(Logger, TheLastCopyToGoWritesWhatIsQueued) {
  TempDir dir;
  {
    // No flush here: both copies go at the end of this block, and the file is read after it.
    auto log = NewLogger({.OutFile = dir.path + "/x.log", .Level = logger::Debug});
    const logger::Logger copy = log;
    for (int i = 0; i < 1000; ++i) copy.LogDebug("line %+v", i);
    log.PanicSafe([] { throw std::runtime_error("at the end"); });
  }
  const std::vector<std::string> got = unstamped(harness::readFile(dir.path + "/x.log"));
  // Fatal, as the indexes below need 1002 entries: 1000 lines and the guard's two.
  ASSERT_EQ(got.size(), 1002u);
  EXPECT_EQ(got[999], "Debug: line 999");
  EXPECT_EQ(got[1000], "Critical: Panic detected: at the end");
  EXPECT_EQ(got[1001], "Critical: Optional panic data: %!v(MISSING)");
}

TEST(Logger, ConcurrentCallsLeaveEveryLineWhole) {
  TempDir dir;
  auto log = NewLogger({.OutFile = dir.path + "/x.log", .Level = logger::Debug});
  constexpr int kThreads = 8, kLines = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i)
        log.LogDebug("thread %+v line %+v %s", t, i, std::string(100, 'z'));
    });
  }
  for (auto& t : threads) t.join();
  log.flush();
  std::vector<std::string> got = lines(harness::readFile(dir.path + "/x.log"));
  ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kLines));
  // The pattern has to match the entire line, so mixed-up pieces of two lines fail. One digit is
  // enough for the thread because kThreads is 8.
  const std::regex whole("\\[" + kStamp + "\\] Debug: thread (\\d) line (\\d+) z{100}");
  std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kLines));
  for (const std::string& line : got) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
    seen[std::stoi(m[1])][std::stoi(m[2])] = true;
  }
  // With 8 * 2000 = 16000 lines counted above and all 16000 flags set, no line is missing or
  // doubled.
  for (auto& row : seen) EXPECT_EQ(std::count(row.begin(), row.end(), true), kLines);
}

}  // namespace
