#pragma once
// Child processes of the benchmark: short runs fed their input and drained of their output, and
// long-running programs (the simulators, the bot, a listener) stopped when their owner goes.
#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// This process's environment with some variables replaced, built once and handed to every
// spawn, so a run pays nothing for it.
class Environment {
 public:
  explicit Environment(const std::map<std::string, std::string>& overrides = {});
  char* const* get() const { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

struct RunResult {
  int status = -1;  // the exit status, 128 + signal when killed, -1 when it did not start
  std::string out;
  std::string err;
};

// Runs argv (argv[0] looked up on this process's PATH, no shell) to its end: `input` on its
// standard input (the null device when empty), both outputs collected.
RunResult run(const std::vector<std::string>& argv, const Environment& env,
              std::string_view input = {});

// A long-running program in `cwd`, its standard output and error going to `outFile`, or to a
// pipe the owner reads (readFd) when `outFile` is empty (standard error then goes to the null
// device). Stopped with SIGTERM (SIGKILL after 3 s) and reaped on destruction.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const Environment& env, const std::string& cwd,
        const std::string& outFile);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  int readFd() const { return readFd_; }
  bool running();
  void stop();

 private:
  pid_t pid_ = -1;
  int readFd_ = -1;
};

}  // namespace bench
