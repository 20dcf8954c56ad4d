// Starting children with options, waiting for and ending them, the environment they get, and the
// temporary folder owner.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "files.h"
#include "os/child_process.h"
#include "os/environment.h"
#include "os/fd_io.h"
#include "os/process.h"
#include "os/temp_dir.h"
#include "temp_dir.h"

namespace os {
namespace {

using namespace std::chrono_literals;

// Everything on a descriptor up to its end.
std::string readToEnd(UniqueFd& fd) {
  // The loop relies on readAvailable making the descriptor invalid at its end. A descriptor that
  // was invalid from the start, as for an output that is no pipe, gives an empty text at once.
  std::string text;
  while (fd) {
    pollfd ready{fd.get(), POLLIN, 0};
    // There is no time limit, so this returns only once every holder of the write end has closed
    // it. An interrupted poll does not end the loop.
    if (::poll(&ready, 1, -1) < 0 && errno != EINTR) break;
    readAvailable(fd, text);
  }
  return text;
}

SpawnOptions sending(OutputTarget out, OutputTarget err) {
  SpawnOptions options;
  options.out = std::move(out);
  options.err = std::move(err);
  return options;
}

TEST(Spawn, OutputsGoWhereTheyAreSent) {
  const harness::TempDir dir;
  const std::string out = dir.path + "/out", err = dir.path + "/err";
  // One shell writes both lines in turn, so their order in a shared file is fixed. Were that file
  // opened twice without appending, each with its own offset, the 7 bytes of to-err would
  // overwrite the 7 of to-out.
  const std::string script = "echo to-out; echo to-err >&2";
  const struct {
    const char* name;
    OutputTarget out, err;
    std::string inOutFile, inErrFile, onOutPipe, onErrPipe;
  } cases[] = {
      {"pipes", OutputTarget::pipe(), OutputTarget::pipe(), "", "", "to-out\n", "to-err\n"},
      {"two files", OutputTarget::file(out), OutputTarget::file(err), "to-out\n", "to-err\n", "",
       ""},
      {"one file", OutputTarget::file(out), OutputTarget::sameAsStdout(), "to-out\nto-err\n", "",
       "", ""},
      {"error to the null device", OutputTarget::pipe(), OutputTarget::null(), "", "", "to-out\n",
       ""},
      {"output to the null device", OutputTarget::null(), OutputTarget::pipe(), "", "", "",
       "to-err\n"},
      // The parent's standard error is the test's own; sending the child's there just works.
      {"error inherited", OutputTarget::pipe(), OutputTarget::inherit(), "", "", "to-out\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share both paths, so a file left by the row before would pass for this row's
    // output. Rows that write no file count on readFile giving an empty text for a missing one.
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    auto spawned = spawnProcess({"sh", "-c", script}, sending(c.out, c.err));
    ASSERT_TRUE(spawned.has_value()) << spawned.error().message;
    EXPECT_EQ(spawned->stdoutFd.valid(), c.out.kind == OutputTarget::Kind::Pipe);
    EXPECT_EQ(spawned->stderrFd.valid(), c.err.kind == OutputTarget::Kind::Pipe);
    // Reading one pipe to its end before the other works only because the script writes a few
    // bytes. A child that filled the error pipe would block, and its standard output would never
    // end.
    EXPECT_EQ(readToEnd(spawned->stdoutFd), c.onOutPipe);
    EXPECT_EQ(readToEnd(spawned->stderrFd), c.onErrPipe);
    EXPECT_TRUE(spawned->child.wait().success());
    EXPECT_EQ(harness::readFile(out), c.inOutFile);
    EXPECT_EQ(harness::readFile(err), c.inErrFile);
  }
  EXPECT_TRUE(harness::noChildrenLeft());
}

TEST(Spawn, WorkingFolderAndEnvironment) {
  const harness::TempDir dir;
  ::setenv("CORVANE_OS_TEST_KEPT", "kept", 1);
  ::setenv("CORVANE_OS_TEST_GONE", "gone", 1);
  // A name with a value is set, and one with nullopt is taken out, though this process has it. The
  // value holds a blank and an equals sign to show that only the first equals sign separates it
  // from the name.
  const Environment env({{"CORVANE_OS_TEST_SET", "a b=c"}, {"CORVANE_OS_TEST_GONE", std::nullopt}});
  // Taken when built: a later change of this process's environment does not reach it.
  ::setenv("CORVANE_OS_TEST_LATE", "late", 1);
  // The form ${NAME-unset} prints "unset" only for a variable that does not exist. An empty one
  // would print nothing, so removed and emptied can be told apart.
  const std::vector<std::string> argv = {
      "sh", "-c",
      "pwd; echo \"$CORVANE_OS_TEST_KEPT|$CORVANE_OS_TEST_SET|${CORVANE_OS_TEST_GONE-unset}|"
      "${CORVANE_OS_TEST_LATE-unset}\""};
  SpawnOptions options;
  // The options hold a pointer, so the environment must outlive the spawn call.
  options.env = &env;
  options.workDir = dir.path;
  auto spawned = spawnProcess(argv, options);
  ASSERT_TRUE(spawned.has_value()) << spawned.error().message;
  // The child's pwd gives the resolved folder, which differs from dir.path when the temporary
  // folder is reached through a symbolic link.
  const std::string real = std::filesystem::canonical(dir.path).string();
  EXPECT_EQ(readToEnd(spawned->stdoutFd), real + "\nkept|a b=c|unset|unset\n");
  EXPECT_TRUE(spawned->child.wait().success());

  // A copy is a whole environment of its own; the runner takes one too.
  const Environment copy = env;
  auto run = runProcess({"sh", "-c", "echo \"$CORVANE_OS_TEST_SET\""}, {}, 20s, copy);
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_EQ(run->stdoutText, "a b=c\n");
  // setenv changed the whole test process, so later tests would see these names.
  // CORVANE_OS_TEST_SET was only ever in the Environment object.
  for (const char* name : {"CORVANE_OS_TEST_KEPT", "CORVANE_OS_TEST_GONE", "CORVANE_OS_TEST_LATE"})
    ::unsetenv(name);
}

TEST(Spawn, WhatCannotBeSetUpIsAnError) {
  const harness::TempDir dir;
  const struct {
    const char* name;
    std::vector<std::string> argv;
    SpawnOptions options;
  } cases[] = {
      {"missing working folder",
       {"true"},
       [&] {
         SpawnOptions options;
         options.workDir = dir.path + "/none";
         return options;
       }()},
      {"output file in a missing folder",
       {"true"},
       sending(OutputTarget::file(dir.path + "/none/out"), OutputTarget::pipe())},
      {"standard output sent to itself",
       {"true"},
       sending(OutputTarget::sameAsStdout(), OutputTarget::pipe())},
      {"no program", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The failure has to come from the start itself, not as the exit status of a child that ran.
    EXPECT_FALSE(spawnProcess(c.argv, c.options).has_value());
  }
  EXPECT_TRUE(harness::noChildrenLeft());
}

TEST(ChildProcess, WaitForGivesNothingWhileItRunsThenTheStatus) {
  SpawnOptions options;
  options.in = StdinSource::Socket;
  auto spawned = spawnProcess({"sh", "-c", "read line; exit 7"}, options);
  ASSERT_TRUE(spawned.has_value());
  // The shell blocks in read until it gets a line, so it is sure to be still running here, and a
  // wait of 0 ms only looks.
  EXPECT_EQ(spawned->child.waitFor(0ms), std::nullopt);
  EXPECT_TRUE(spawned->child.running());
  ASSERT_TRUE(writeAll(spawned->stdinFd.get(), "go\n"));
  const auto status = spawned->child.waitFor(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 7);
  EXPECT_EQ(status->shellStatus(), 7);
  EXPECT_FALSE(spawned->child.running());
  EXPECT_TRUE(harness::noChildrenLeft());
}

TEST(ChildProcess, WithoutAChildNothingWaits) {
  // An owner that never got a child (its start failed) is destroyed at once, however long the
  // grace it would give a real one.
  ChildProcess none;
  // nullopt would mean a child still running, and value_or would turn it into 99. Getting -1 shows
  // that a status came back at once.
  EXPECT_EQ(none.waitFor(1h).value_or(ExitStatus{.code = 99}).code, -1);
  EXPECT_EQ(none.terminate(1h).code, -1);
}

TEST(ChildProcess, TerminateAsksFirstAndKillsWhenIgnored) {
  // A shell status is 128 plus the signal number: 143 for SIGTERM, 137 for SIGKILL. The second
  // script sleeps in short steps because a shell runs its trap only after the current command
  // ends. In the third, the ignored signal stays ignored across exec, so sleep ignores it too.
  const struct {
    const char* name;
    std::string script;
    std::chrono::milliseconds grace;
    int signal;
    int shellStatus;
  } cases[] = {
      {"ends on SIGTERM", "echo ready; exec sleep 60", 20s, SIGTERM, 128 + SIGTERM},
      {"ends cleanly on SIGTERM", "trap 'exit 0' TERM; echo ready; while :; do sleep 0.05; done",
       20s, 0, 0},
      {"ignores SIGTERM", "trap '' TERM; echo ready; exec sleep 60", 300ms, SIGKILL, 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto spawned = spawnProcess({"sh", "-c", c.script});
    ASSERT_TRUE(spawned.has_value());
    // Once it has spoken its trap is set.
    std::string ready;
    // The test on the descriptor ends the loop if the child dies before speaking, so the check
    // below fails instead of the loop running forever.
    while (ready.find('\n') == std::string::npos && spawned->stdoutFd) {
      pollfd in{spawned->stdoutFd.get(), POLLIN, 0};
      ::poll(&in, 1, -1);
      readAvailable(spawned->stdoutFd, ready);
    }
    ASSERT_EQ(ready, "ready\n");
    // The grace is an upper limit: a child that obeys ends the wait early, so only the last row
    // uses its 300 ms up.
    const ExitStatus status = spawned->child.terminate(c.grace);
    EXPECT_EQ(status.signal, c.signal);
    EXPECT_EQ(status.shellStatus(), c.shellStatus);
    EXPECT_FALSE(spawned->child.running());
  }
  EXPECT_TRUE(harness::noChildrenLeft());
}

TEST(TempDir, MadeEmptyAndRemovedWithItsContents) {
  std::string path;
  {
    auto dir = TempDir::make("corvane-os-test-");
    ASSERT_TRUE(dir.has_value()) << dir.error().message;
    path = dir->path();
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_TRUE(std::filesystem::is_empty(path));
    EXPECT_EQ(std::filesystem::path(path).filename().string().rfind("corvane-os-test-", 0), 0u);
    // Nested contents make sure that removal goes through the whole tree, as removing a plain
    // folder fails when it is not empty.
    std::filesystem::create_directories(path + "/a/b");
    harness::writeFile(path + "/a/b/c", "x");
    // A move hands the folder over; only the last owner removes it.
    TempDir moved = std::move(*dir);
    EXPECT_EQ(moved.path(), path);
  }
  // moved is destroyed before dir, so the folder is already gone when the emptied owner goes.
  EXPECT_FALSE(std::filesystem::exists(path));

  auto a = TempDir::make("corvane-os-test-");
  auto b = TempDir::make("corvane-os-test-");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->path(), b->path());
}

}  // namespace
}  // namespace os
