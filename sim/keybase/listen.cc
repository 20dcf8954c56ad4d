#include "sim/keybase/listen.h"
#include "os/fd_io.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>

#include "sim/keybase/api_run.h"
#include "sim/keybase/faults.h"
#include "sim/keybase/state.h"

namespace sim {
namespace {

constexpr int kPollMs = 15;
// A full locked pass at least this often, in case a change slipped past the file checks.
constexpr auto kFullPassEvery = std::chrono::milliseconds(250);
constexpr std::string_view kLostService = "connection to service lost: error during ping: ";

// Enough of a file's identity to notice that it was appended to or replaced.
struct FileMark {
  ino_t inode = 0;
  off_t size = -1;
  std::int64_t mtimeNs = 0;
  bool operator==(const FileMark&) const = default;
};

FileMark markOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return FileMark{
      info.st_ino, info.st_size,
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

struct Claim {
  std::string lines;  // whole notification lines, ready to print
  std::optional<Fault> fault;
};

bool isExploding(std::string_view line) {
  auto parsed = parseJson(line);
  if (!parsed) return false;
  const Json* msg = goField(*parsed, "msg");
  const Json* ephemeral = msg != nullptr ? goField(*msg, "is_ephemeral") : nullptr;
  return ephemeral != nullptr && ephemeral->is_boolean() && ephemeral->get<bool>();
}

// Takes the undelivered lines and any listener fault, under the lock.
base::Result<Claim> claim(const Home& home, bool hideExploding) {
  auto lock = HomeLock::acquire(home);
  if (!lock) return std::unexpected(lock.error());
  auto state = loadState(home);
  if (!state) return std::unexpected(state.error());
  auto text = readFileFrom(home.file(files::kMessages), state->listenCursor);
  if (!text) return std::unexpected(text.error());
  Claim out;
  std::size_t whole = text->rfind('\n');
  whole = whole == std::string::npos ? 0 : whole + 1;  // a line still being written waits
  if (hideExploding) {
    std::string_view rest(text->data(), whole);
    while (!rest.empty()) {
      std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end + 1);
      if (!isExploding(line)) out.lines.append(line);
      rest.remove_prefix(end + 1);
    }
  } else {
    out.lines.assign(*text, 0, whole);
  }
  out.fault = takeFault(*state, "api-listen", "");
  if (whole > 0 || out.fault) {
    state->listenCursor += whole;
    if (auto saved = saveState(home, *state); !saved) return std::unexpected(saved.error());
  }
  return out;
}

// The reader is gone: end as a Go program does when it writes to a closed pipe.
[[noreturn]] void dieOfBrokenPipe() {
  std::signal(SIGPIPE, SIG_DFL);
  std::raise(SIGPIPE);
  _exit(141);
}

}  // namespace

int runListen(const Home& home, const std::vector<std::string>& args) {
  bool hideExploding = false;
  bool showLocal = false;
  bool showNewConvs = false;
  bool dev = false;
  bool wallet = false;
  for (const std::string& arg : args) {
    // Go's flag package takes -flag and --flag alike.
    std::string_view flag = arg;
    if (flag.starts_with("--")) {
      flag.remove_prefix(2);
    } else if (flag.starts_with("-")) {
      flag.remove_prefix(1);
    }
    if (flag == "hide-exploding") {
      hideExploding = true;
    } else if (flag == "local") {
      showLocal = true;  // the simulator has no local notifications to add
    } else if (flag == "convs") {
      showNewConvs = true;
    } else if (flag == "dev") {
      dev = true;
    } else if (flag == "wallet") {
      wallet = true;
    } else if (flag.starts_with("filter-channel")) {
      printError("the Keybase simulator does not support --" + std::string(flag));
      return 2;
    } else {
      printError("flag provided but not defined: -" + std::string(flag));
      return 2;
    }
  }
  auto state = loadState(home);
  if (!state) {
    printError(std::string(kLostService) + state.error().message);
    return 2;
  }
  if (!state->account.loggedIn) {
    printError("not logged in");
    return 2;
  }
  auto word = [](bool value) { return value ? "true" : "false"; };
  std::string banner = std::string("Listening for chat notifications. Config: {showLocal:") +
                       word(showLocal) + " showNewConvs:" + word(showNewConvs) +
                       " hideExploding:" + word(hideExploding) +
                       "}, subscribeDevChannels: " + word(dev) + "\n";
  if (wallet) banner += "Listening for wallet notifications\n";
  os::writeAll(STDERR_FILENO, banner);

  // Writing to a closed pipe must end this process, whatever the parent left ignored.
  std::signal(SIGPIPE, SIG_DFL);
  FileMark messagesMark;
  FileMark stateMark;
  auto lastPass = std::chrono::steady_clock::time_point();
  for (;;) {
    FileMark messagesNow = markOf(home.file(files::kMessages));
    FileMark stateNow = markOf(home.file(files::kState));
    auto now = std::chrono::steady_clock::now();
    if (!(messagesNow == messagesMark) || !(stateNow == stateMark) ||
        now - lastPass >= kFullPassEvery) {
      messagesMark = messagesNow;
      stateMark = stateNow;
      lastPass = now;
      auto claimed = claim(home, hideExploding);
      if (!claimed) {
        printError(std::string(kLostService) + claimed.error().message);
        return 2;
      }
      if (!claimed->lines.empty() && !os::writeAll(STDOUT_FILENO, claimed->lines)) {
        dieOfBrokenPipe();
      }
      if (claimed->fault) {
        const Fault& fault = *claimed->fault;
        sleepSeconds(fault.hangSeconds);
        printError(fault.message.value_or(std::string(kLostService) +
                                          "the Keybase simulator was told to fail"));
        return fault.exitStatus.value_or(2);
      }
    }
    // Sleeps between passes, and notices a reader that went away even when nothing is written.
    pollfd out{STDOUT_FILENO, 0, 0};
    int ready = ::poll(&out, 1, kPollMs);
    if (ready > 0 && (out.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) dieOfBrokenPipe();
  }
}

}  // namespace sim
