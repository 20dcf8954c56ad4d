#include "sim/keybase/listen.h"
#include "os/fd_io.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>
#include <utility>

#include "sim/keybase/api_run.h"
#include "sim/keybase/channel.h"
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

// The conversations a listener relays: all, or those its --filter-channel(s) named, resolved once
// at start-up as the real program does. A team named without a topic means all its channels.
struct Filter {
  bool all = true;
  std::vector<std::string> conversationIds;
  std::vector<std::string> wholeTeams;  // canonical team names
};

// What the listener needs of a line: whether it explodes and where it was posted.
struct LineFacts {
  bool exploding = false;
  std::string conversationId;
  std::string teamName;  // the channel's name when it is a team's
};

LineFacts factsOf(std::string_view line) {
  LineFacts facts;
  auto parsed = parseJson(line);
  if (!parsed) return facts;
  const Json* msg = goField(*parsed, "msg");
  if (msg == nullptr) return facts;
  const Json* ephemeral = goField(*msg, "is_ephemeral");
  facts.exploding = ephemeral != nullptr && ephemeral->is_boolean() && ephemeral->get<bool>();
  if (const Json* conv = goField(*msg, "conversation_id"); conv != nullptr && conv->is_string()) {
    facts.conversationId = conv->get<std::string>();
  }
  if (const Json* channel = goField(*msg, "channel")) {
    Channel parsedChannel = channelFromJson(*channel);
    if (parsedChannel.membersType == "team") facts.teamName = parsedChannel.name;
  }
  return facts;
}

bool wanted(const LineFacts& facts, const Filter& filter, bool hideExploding) {
  if (hideExploding && facts.exploding) return false;
  if (filter.all) return true;
  auto has = [](const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
  };
  return has(filter.conversationIds, facts.conversationId) ||
         (!facts.teamName.empty() && has(filter.wholeTeams, facts.teamName));
}

// Where this listener reads from: the shared cursor when replaying (each message goes to one
// listener, whichever claims it, also across a restart), else its own, which starts at the end
// of what was posted before it began, as only live notifications are relayed.
struct Cursor {
  bool started = false;
  std::uint64_t own = 0;
};

// Takes the undelivered lines and any listener fault, under the lock.
base::Result<Claim> claim(const Home& home, bool hideExploding, const Filter& filter,
                          Cursor& cursor) {
  auto lock = HomeLock::acquire(home);
  if (!lock) return std::unexpected(lock.error());
  auto state = loadState(home);
  if (!state) return std::unexpected(state.error());
  bool save = false;
  if (!cursor.started) {
    cursor.started = true;
    ++state->listenersStarted;
    save = true;
    if (!state->replay) {
      off_t size = markOf(home.file(files::kMessages)).size;
      cursor.own = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    }
  }
  const bool shared = state->replay;
  auto text = readFileFrom(home.file(files::kMessages), shared ? state->listenCursor : cursor.own);
  if (!text) return std::unexpected(text.error());
  Claim out;
  std::size_t whole = text->rfind('\n');
  whole = whole == std::string::npos ? 0 : whole + 1;  // a line still being written waits
  if (hideExploding || !filter.all) {
    std::string_view rest(text->data(), whole);
    while (!rest.empty()) {
      std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end + 1);
      if (wanted(factsOf(line), filter, hideExploding)) out.lines.append(line);
      rest.remove_prefix(end + 1);
    }
  } else {
    out.lines.assign(*text, 0, whole);
  }
  out.fault = takeFault(*state, "api-listen", "");
  if (out.fault) save = true;
  if (shared) {
    state->listenCursor += whole;
    if (whole > 0) save = true;
  } else {
    cursor.own += whole;
  }
  if (save) {
    if (auto saved = saveState(home, *state); !saved) return std::unexpected(saved.error());
  }
  return out;
}

// Reads one --filter-channel value (or each element of --filter-channels) into the filter; the
// error is the text the real program gives.
std::expected<void, std::string> addFilter(const Home& home, const Json& channelJsonValue,
                                           Filter& filter) {
  if (!channelJsonValue.is_object()) return std::unexpected("invalid channel filter");
  Channel channel = channelFromJson(channelJsonValue);
  filter.all = false;
  if (channel.membersType == "team" && channel.topicName.empty()) {
    filter.wholeTeams.push_back(canonicalChannel(channel).name);
    return {};
  }
  Channel canonical = canonicalChannel(channel);
  auto state = loadState(home);
  if (!state) return std::unexpected(state.error().message);
  std::string id = conversationIdFor(canonical);
  if (state->findConversation(id) == nullptr) {
    return std::unexpected("Unable to find chat channel for \"" + channel.name +
                           "\": no conversations matched \"" + canonical.name + "\"");
  }
  filter.conversationIds.push_back(std::move(id));
  return {};
}

std::expected<void, std::string> readFilters(const Home& home, std::string_view flag,
                                             const std::string& value, Filter& filter) {
  auto parsed = parseJson(value);
  if (!parsed) return std::unexpected("invalid JSON: " + parsed.error().message);
  if (flag == "filter-channel") return addFilter(home, *parsed, filter);
  if (!parsed->is_array()) return std::unexpected("invalid channel filter list");
  for (const Json& item : *parsed) {
    if (auto added = addFilter(home, item, filter); !added) return added;
  }
  return {};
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
  Filter filter;
  std::vector<std::pair<std::string, std::string>> filterFlags;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Go's flag package takes -flag and --flag alike, and a value after "=" or as the next word.
    std::string_view flag = args[i];
    if (flag.starts_with("--")) {
      flag.remove_prefix(2);
    } else if (flag.starts_with("-")) {
      flag.remove_prefix(1);
    }
    std::optional<std::string> inlineValue;
    if (auto equals = flag.find('='); equals != std::string_view::npos) {
      inlineValue = std::string(flag.substr(equals + 1));
      flag = flag.substr(0, equals);
    }
    if (flag == "filter-channel" || flag == "filter-channels") {
      if (!inlineValue && i + 1 >= args.size()) {
        printError("flag needs an argument: -" + std::string(flag));
        return 2;
      }
      filterFlags.emplace_back(std::string(flag), inlineValue ? *inlineValue : args[++i]);
    } else if (flag == "hide-exploding") {
      hideExploding = true;
    } else if (flag == "local") {
      showLocal = true;  // the simulator has no local notifications to add
    } else if (flag == "convs") {
      showNewConvs = true;
    } else if (flag == "dev") {
      dev = true;
    } else if (flag == "wallet") {
      wallet = true;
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
  for (const auto& [flag, value] : filterFlags) {
    if (auto read = readFilters(home, flag, value, filter); !read) {
      // The real program reports an unresolvable filter through its logger and exits.
      os::writeAll(STDERR_FILENO,
                   "\xe2\x96\xb6 [ERRO keybase main.go:86] 001 " + read.error() + "\n");
      return 2;
    }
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
  Cursor cursor;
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
      auto claimed = claim(home, hideExploding, filter, cursor);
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
