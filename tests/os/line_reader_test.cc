/*
 * Runs real programs, mostly small shell scripts, and checks how their standard output comes back
 * line by line while their error output is followed on the side. The usual path is start, nextLine
 * until it gives nothing, then finish for the exit status and lastErrorLine for the last
 * complaint. Other cases leave that path early, by interrupting a blocked read or by destroying
 * the reader. Those that could leave a process behind end by checking that no child remains.
 */
#include "os/line_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "files.h"

namespace os {
namespace {

using namespace std::chrono_literals;

// A blank line is a value holding an empty string, so it does not end the loop; only the end of
// the output or an interrupt does.
std::vector<std::string> allLines(ProcessLineReader& reader) {
  std::vector<std::string> lines;
  while (auto line = reader.nextLine()) lines.push_back(*line);
  return lines;
}

TEST(ProcessLineReader, GivesLinesThenTheExitStatus) {
  auto reader = ProcessLineReader::start({"printf", "one\ntwo\n\nlast without newline"});
  ASSERT_TRUE(reader.has_value()) << reader.error().message;
  EXPECT_EQ(allLines(*reader),
            (std::vector<std::string>{"one", "two", "", "last without newline"}));
  EXPECT_FALSE(reader->nextLine().has_value());
  EXPECT_TRUE(reader->finish(5s).success());
}

TEST(ProcessLineReader, KeepsTheLastErrorLine) {
  auto reader = ProcessLineReader::start(
      {"sh", "-c", "echo starting >&2; echo data; echo '▶ ERROR connection lost' >&2; exit 2"});
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(allLines(*reader), std::vector<std::string>{"data"});
  EXPECT_EQ(reader->finish(5s).describe(), "exited with status 2");
  EXPECT_EQ(reader->lastErrorLine(), "▶ ERROR connection lost");
}

TEST(ProcessLineReader, ManyLinesAndMuchErrorOutput) {
  // The error pipe is read alongside, so a chatty stderr never blocks the child.
  auto reader =
      ProcessLineReader::start({"sh", "-c", "seq 1 200000 >&2; seq 1 100000; echo tail >&2"});
  ASSERT_TRUE(reader.has_value());
  // The child writes about 1.3 MB of errors before its first line of data, so nextLine has to
  // drain the error pipe while it still waits for output.
  const auto lines = allLines(*reader);
  ASSERT_EQ(lines.size(), 100000u);
  EXPECT_EQ(lines.front(), "1");
  EXPECT_EQ(lines.back(), "100000");
  EXPECT_TRUE(reader->finish(5s).success());
  EXPECT_EQ(reader->lastErrorLine(), "tail");
}

TEST(ProcessLineReader, OverLongLineIsSkippedWhole) {
  auto reader = ProcessLineReader::start(
      {"sh", "-c", "echo first; head -c 5000000 /dev/zero | tr '\\000' a; echo; echo next"});
  ASSERT_TRUE(reader.has_value());
  // The line of 5,000,000 letters is neither cut short nor split into pieces, and the line after
  // it arrives intact.
  EXPECT_EQ(allLines(*reader), (std::vector<std::string>{"first", "next"}));
}

TEST(ProcessLineReader, InterruptStopsABlockedReaderAndTheChildGoes) {
  {
    auto reader = ProcessLineReader::start({"sleep", "60"});
    ASSERT_TRUE(reader.has_value());
    // The thread holds the reader by reference, so it must be joined before the block ends. Its
    // pause lets the main thread block in nextLine first, as sleep never writes.
    std::thread stopper([&reader] {
      std::this_thread::sleep_for(100ms);
      reader->interrupt();
    });
    EXPECT_FALSE(reader->nextLine().has_value());
    EXPECT_TRUE(reader->interrupted());
    stopper.join();
  }
  EXPECT_TRUE(harness::noChildrenLeft());
}

TEST(ProcessLineReader, DestroyingTheReaderKillsAndReapsTheChild) {
  {
    // With exec, sleep takes the shell's place, so killing the child hits sleep itself. Without it
    // sleep could be a separate process that outlives the shell.
    auto reader = ProcessLineReader::start({"sh", "-c", "echo ready; exec sleep 60"});
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ(reader->nextLine(), "ready");
  }
  EXPECT_TRUE(harness::noChildrenLeft());
}

TEST(ProcessLineReader, FinishKillsAChildThatClosedItsOutputButRuns) {
  auto reader = ProcessLineReader::start({"sh", "-c", "exec sleep 60 >&- 2>&-"});
  ASSERT_TRUE(reader.has_value());
  EXPECT_FALSE(reader->nextLine().has_value());
  // End of output does not mean the child has ended: finish waits its 200 ms, then kills, and the
  // status shows the signal.
  EXPECT_EQ(reader->finish(200ms).signal, SIGKILL);
  EXPECT_TRUE(harness::noChildrenLeft());
}

TEST(ProcessLineReader, OutputEndsWhenTheChildExitsThoughADescendantHoldsIt) {
  // The descendant keeps both pipes open for a minute; what the child wrote still arrives.
  auto reader = ProcessLineReader::start({"sh", "-c", "sleep 60 & echo $!; echo last >&2; exit 3"});
  ASSERT_TRUE(reader.has_value());
  // The one line is the descendant's process id, needed at the end to kill it, since the reader
  // only looks after its own child.
  const auto lines = allLines(*reader);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(reader->finish(5s).describe(), "exited with status 3");
  EXPECT_EQ(reader->lastErrorLine(), "last");
  ::kill(std::stoi(lines[0]), SIGKILL);
}

TEST(ProcessLineReader, MissingProgramIsAnError) {
  auto reader = ProcessLineReader::start({"corvane-no-such-program", "chat", "api-listen"});
  ASSERT_FALSE(reader.has_value());
  EXPECT_EQ(reader.error().message,
            "cannot run corvane-no-such-program: No such file or directory");
}

}  // namespace
}  // namespace os
