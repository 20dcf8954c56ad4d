// A `keybase` placed before the Keybase simulator on PATH. It hands the bot what the simulator
// cannot produce, raw listener lines and raw replies, and otherwise runs the simulator itself.
//
// Control files, in the folder named by CORVANE_FAKE_KEYBASE_DIR:
//   reply.status          the whole output of every `status`, exit 0 (the bot asks more than once)
// and these, each used once (claimed by renaming it) and then gone:
//   listen-lines          printed by the next `chat api-listen` before the simulator's own lines
//   reply.AREA.METHOD     the answer to the next `AREA api` request (AREA chat or kvstore) with
//                         that method, in place of the simulator's
//   listen-orphan         the next `chat api-listen` leaves a sleeping descendant that holds its
//                         output open, writes that descendant's pid to orphan.pid and exits 2
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

// Takes a control file for this run alone: whoever renames it first owns it.
std::optional<std::string> claim(const std::string& path) {
  const std::string taken = path + ".taken." + std::to_string(getpid());
  if (std::rename(path.c_str(), taken.c_str()) != 0) return std::nullopt;
  std::ifstream in(taken, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// One request from standard input: up to a line feed (the bot ends each request with one) or
// the end of input, read a byte at a time so nothing of the next request is taken. False at the
// end of input.
bool readRequest(std::string& request) {
  for (;;) {
    char c = 0;
    const ssize_t n = read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    request.push_back(c);
  }
}

[[noreturn]] void runSimulator(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string program = REAL_KEYBASE;
  args[0] = program.data();
  args.push_back(nullptr);
  execv(args[0], args.data());
  std::fprintf(stderr, "fake keybase: cannot run %s: %s\n", REAL_KEYBASE, std::strerror(errno));
  _exit(127);
}

// Runs the simulator with `input` as its standard input, already read from ours.
[[noreturn]] void runSimulatorWithInput(int argc, char** argv, const std::string& input) {
  int fds[2];
  if (pipe(fds) != 0) _exit(127);
  if (input.size() > 65536) fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(input.size()));
  if (input.size() > static_cast<std::size_t>(fcntl(fds[1], F_GETPIPE_SZ))) {
    // Too big for the pipe: a helper child feeds it while the simulator reads.
    if (fork() == 0) {
      close(fds[0]);
      writeAll(fds[1], input);
      _exit(0);
    }
  } else {
    writeAll(fds[1], input);
  }
  close(fds[1]);
  dup2(fds[0], 0);
  close(fds[0]);
  runSimulator(argc, argv);
}

// The simulator run as a child for one request, sharing our output; gives its exit status.
int runSimulatorOnce(int argc, char** argv, const std::string& input) {
  const pid_t child = fork();
  if (child < 0) return 127;
  if (child == 0) runSimulatorWithInput(argc, argv, input);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  const char* control = std::getenv("CORVANE_FAKE_KEYBASE_DIR");
  if (!control || !*control || argc < 2) runSimulator(argc, argv);
  const std::string dir = control;
  std::vector<std::string> words(argv + 1, argv + argc);

  if (words[0] == "status") {
    std::ifstream in(dir + "/reply.status", std::ios::binary);
    if (in) {
      std::stringstream reply;
      reply << in.rdbuf();
      writeAll(1, reply.str());
      return 0;
    }
    runSimulator(argc, argv);
  }
  if (words.size() >= 2 && words[0] == "chat" && words[1] == "api-listen") {
    if (claim(dir + "/listen-orphan")) {
      const pid_t orphan = fork();
      if (orphan == 0) {
        // Holds standard output and error open long after its parent is gone.
        sleep(600);
        _exit(0);
      }
      std::ofstream(dir + "/orphan.pid") << orphan;
      _exit(2);
    }
    if (auto lines = claim(dir + "/listen-lines")) writeAll(1, *lines);
    runSimulator(argc, argv);
  }
  if (words.size() >= 2 && (words[0] == "chat" || words[0] == "kvstore") && words[1] == "api") {
    // Kept like the real program: one request after another, each answered before the next is
    // read, by a claimed raw reply or by a run of the simulator with that request alone.
    const std::string area = words[0];
    for (;;) {
      std::string request;
      const bool more = readRequest(request);
      if (request.find_first_not_of(" \t\r\n") == std::string::npos) {
        if (!more) return 0;
        continue;
      }
      const auto doc = nlohmann::json::parse(request, nullptr, false);
      std::optional<std::string> reply;
      if (doc.is_object() && doc.contains("method") && doc["method"].is_string())
        reply = claim(dir + "/reply." + area + "." + doc["method"].get<std::string>());
      if (reply) {
        if (!writeAll(1, *reply)) return 2;
      } else if (const int status = runSimulatorOnce(argc, argv, request); status != 0) {
        return status;
      }
      if (!more) return 0;
    }
  }
  runSimulator(argc, argv);
}
