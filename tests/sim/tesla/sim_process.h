#pragma once
// Runs the built tesla-sim as a child process for one test, and cleans up after it.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace simtest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A child started from an argument vector; stopped (SIGTERM, then SIGKILL) when destroyed.
class Child {
 public:
  // stdout and stderr go to the given files.
  Child(const std::vector<std::string>& argv, const std::filesystem::path& out,
        const std::filesystem::path& err);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool running();
  // The exit status once it has ended within `seconds`, or none (-1 for death by a signal).
  std::optional<int> waitExit(double seconds);
  // SIGTERM, and the exit status (none if it had to be killed).
  std::optional<int> terminate();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The simulator on a free port, with a scenario written into a temporary folder.
class SimProcess {
 public:
  explicit SimProcess(const std::string& scenarioJson, std::vector<std::string> extraArgs = {});
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const TempDir& dir() const { return dir_; }
  Child& child() { return *child_; }
  std::string stdoutText() const;

 private:
  TempDir dir_;
  std::optional<Child> child_;
  int port_ = 0;
};

std::string readText(const std::filesystem::path& path);
void writeText(const std::filesystem::path& path, const std::string& text);

}  // namespace simtest
