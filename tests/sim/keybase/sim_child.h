#pragma once
// Runs the built simulator as a child process from an argument vector, with its state folder in
// the environment. The child is killed and reaped if a test leaves it running.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simtest {

struct Finished {
  int status = -1;  // the exit status, or 128 + the signal that ended the child
  std::string out;
  std::string err;
};

class Child {
 public:
  // argv[0] is the program. `home` becomes KEYBASE_SIM_HOME; nullopt leaves it unset.
  Child(const std::vector<std::string>& argv, const std::optional<std::string>& home);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // Feeds `input` (then closes stdin), collects stdout and stderr, and waits for the exit.
  Finished communicate(std::string_view input, std::chrono::milliseconds limit);

  void write(std::string_view text);
  void closeStdin();
  // The next stdout line without its newline; nullopt at EOF or after `limit`.
  std::optional<std::string> readLine(std::chrono::milliseconds limit);
  void closeStdout();
  // The exit status (as in Finished), or nullopt if still running after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit);
  // Whatever the child wrote to stderr so far (reads until EOF once it has exited).
  std::string stderrText();

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string outBuffer_;
  std::optional<int> status_;
};

// One run of `program args...` with `input` on stdin.
Finished run(const std::string& program, const std::vector<std::string>& args,
             const std::optional<std::string>& home, std::string_view input = {},
             std::chrono::milliseconds limit = std::chrono::seconds(30));

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace simtest
