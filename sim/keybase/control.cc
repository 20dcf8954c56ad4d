/*
 * Lets a test or demo set up the simulator from outside and read back what it recorded. runControl
 * picks a handler by the first word; the handler ends in printJson, printed or failed, whose
 * return value becomes the exit status. Changes to the state go through withState, so load, change
 * and save share one lock, while init and kv take that lock themselves. Readers such as outbox and
 * listeners take none, which is why outboxLines has to cope with a line that is still growing.
 */
#include "sim/keybase/control.h"
#include "os/fd_io.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include "sim/keybase/api_run.h"
#include "sim/keybase/channel.h"
#include "sim/keybase/faults.h"
#include "sim/keybase/go_duration.h"
#include "sim/keybase/kv_store.h"
#include "sim/keybase/messages.h"
#include "sim/keybase/state.h"

namespace sim {
namespace {

constexpr std::string_view kDefaultDevice = "simulator";
constexpr std::string_view kDefaultSenderDevice = "phone";
// Written as a Go duration because it takes the same path through parseGoDuration as a --lifetime
// given on the command line.
constexpr std::string_view kDefaultLifetime = "24h";
constexpr double kDefaultWaitSeconds = 10;

// The words of a command as parseArgs sorts them. std::less<> lets the lookups take a string_view
// without building a string. A repeated option keeps its last value, since parseArgs assigns into
// the map.
struct Args {
  std::map<std::string, std::string, std::less<>> values;
  std::set<std::string, std::less<>> flags;
  std::vector<std::string> positional;

  // True for valued and boolean options alike, so callers needn't know which kind a name is.
  bool has(std::string_view name) const { return values.contains(name) || flags.contains(name); }
  // The fallback covers only an absent option: an explicit `--device ""` yields the empty string,
  // not the default.
  std::string value(std::string_view name, std::string_view fallback = "") const {
    auto it = values.find(name);
    return it == values.end() ? std::string(fallback) : it->second;
  }
};

// Options named in `valued` take the next word; those in `boolean` stand alone; "--" ends the
// options, so a message text may start with dashes.
base::Result<Args> parseArgs(const std::vector<std::string>& words, std::size_t from,
                             std::initializer_list<std::string_view> valued,
                             std::initializer_list<std::string_view> boolean) {
  Args args;
  bool optionsEnded = false;
  for (std::size_t i = from; i < words.size(); ++i) {
    const std::string& word = words[i];
    // A word with fewer than two leading dashes is positional, so "-5" is too. For `post --from
    // bob -- --hi`, read from index 1, values gets from=bob and positional gets "--hi".
    if (optionsEnded || !word.starts_with("--")) {
      args.positional.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = word.substr(2);
    if (std::find(valued.begin(), valued.end(), name) != valued.end()) {
      if (i + 1 >= words.size()) return base::fail("option " + word + " needs a value");
      // The next word is taken whatever it looks like, so `--message --op` stores "--op" as the
      // message; ++i keeps the loop from reading it again as an option.
      args.values[name] = words[++i];
    } else if (std::find(boolean.begin(), boolean.end(), name) != boolean.end()) {
      args.flags.insert(name);
    } else {
      return base::fail("unknown option " + word);
    }
  }
  return args;
}

// from_chars stops at the first character it can't use, so the comparison with the end is what
// rejects "12x". Empty text, a leading space or plus and values beyond 64 bits are refused too.
// Negative numbers pass, so callers check their own range.
base::Result<std::int64_t> parseInteger(std::string_view text, std::string_view what) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return base::fail(std::string(what) + " must be an integer, not \"" + std::string(text) + "\"");
  }
  return value;
}

base::Result<double> parseSeconds(std::string_view text, std::string_view what) {
  std::string copy(text);
  char* end = nullptr;
  double value = std::strtod(copy.c_str(), &end);
  // With empty text strtod consumes nothing and the end pointers still agree, so emptiness needs
  // its own test. "0.5" passes; "2s" fails on the leftover s.
  if (copy.empty() || end != copy.c_str() + copy.size() || value < 0) {
    return base::fail(std::string(what) + " must be a number of seconds, not \"" + copy + "\"");
  }
  return value;
}

int failed(const std::string& message) {
  os::writeAll(STDERR_FILENO, "keybase sim: " + message + "\n");
  return 1;
}

int printed(const std::string& text) {
  return os::writeAll(STDOUT_FILENO, text) ? 0 : 1;
}

int printJson(const Json& value) {
  return printed(dumpCompact(value) + "\n");
}

// Keeps the input byte for byte, so a trailing newline stays: a value piped in from `echo x` is
// stored as "x" plus the newline.
std::string readStdin() {
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Runs `change` on the state under the lock and saves it; returns change's error, if any.
template <class F>
base::Result<> withState(const Home& home, F&& change) {
  // The lock has to come before the load and last past the save: two runs that loaded the same
  // state would otherwise both write it back, and the later one would drop the other's change.
  auto lock = HomeLock::acquire(home);
  if (!lock) return std::unexpected(lock.error());
  auto state = loadState(home);
  if (!state) return std::unexpected(state.error());
  // An error leaves before saveState, so a half-made change to the loaded copy doesn't reach the
  // file.
  if (auto changed = change(*state); !changed) return changed;
  return saveState(home, *state);
}

int init(const Home& home, const std::vector<std::string>& words) {
  auto args = parseArgs(words, 1, {"user", "device"}, {"logged-out", "exit-on-errors", "replay"});
  if (!args) return failed(args.error().message);
  std::string user = args->value("user");
  if (user.empty()) return failed("init needs --user NAME");
  std::error_code error;
  // Comes before the lock because on a first run the home may not exist yet; a directory that is
  // already there is no error.
  std::filesystem::create_directories(home.dir(), error);
  if (error) return failed("cannot create " + home.dir().string() + ": " + error.message());
  auto lock = HomeLock::acquire(home);
  if (!lock) return failed(lock.error().message);
  // Running init on a used home starts it afresh: these records go, and the new State saved below
  // replaces the old one with its faults and conversations. remove doesn't treat a file that isn't
  // there as an error.
  for (std::string_view name : {files::kKv, files::kAdverts, files::kMessages, files::kOutbox,
                                files::kInvocations, files::kRequests}) {
    std::filesystem::remove(home.file(name), error);
  }
  State state;
  state.account = Account{user, args->value("device", kDefaultDevice), !args->has("logged-out")};
  state.exitOnErrors = args->has("exit-on-errors");
  state.replay = args->has("replay");
  if (auto saved = saveState(home, state); !saved) return failed(saved.error().message);
  return printJson(Json{{"username", state.account.username},
                        {"device", state.account.device},
                        {"loggedIn", state.account.loggedIn}});
}

Json modeJson(const State& state) {
  Json shown{{"errors", state.exitOnErrors ? "exit" : "json"}, {"replay", state.replay}};
  // Shown only when a delay is set, so a missing startup_ms means there is none.
  if (state.startupMs > 0) shown["startup_ms"] = state.startupMs;
  return shown;
}

// `mode [--errors json|exit] [--replay on|off] [--startup-ms N]`: how request errors come out,
// whether messages posted while no listener runs reach the next one, and how long each run takes
// to start.
int mode(const Home& home, const std::vector<std::string>& words) {
  auto args = parseArgs(words, 1, {"errors", "replay", "startup-ms"}, {});
  if (!args) return failed(args.error().message);
  Json shown;
  // Options are applied one by one to the loaded copy, and the first bad value returns an error,
  // on which withState skips the save. `--errors exit --replay maybe` thus changes nothing.
  // Without options the command shows the current settings.
  auto done = withState(home, [&](State& state) -> base::Result<> {
    if (args->has("errors")) {
      std::string errors = args->value("errors");
      if (errors != "json" && errors != "exit") return base::fail("--errors is json or exit");
      state.exitOnErrors = errors == "exit";
    }
    if (args->has("replay")) {
      std::string replay = args->value("replay");
      if (replay != "on" && replay != "off") return base::fail("--replay is on or off");
      state.replay = replay == "on";
    }
    if (args->has("startup-ms")) {
      auto startup = parseInteger(args->value("startup-ms"), "--startup-ms");
      if (!startup) return std::unexpected(startup.error());
      if (*startup < 0 || *startup > 60'000) return base::fail("--startup-ms is 0 to 60000");
      state.startupMs = *startup;
    }
    shown = modeJson(state);
    return {};
  });
  if (!done) return failed(done.error().message);
  return printJson(shown);
}

int listeners(const Home& home) {
  auto state = loadState(home);
  if (!state) return failed(state.error().message);
  return printJson(Json{{"started", state->listenersStarted}});
}

int setLoggedIn(const Home& home, bool loggedIn) {
  auto done = withState(home, [&](State& state) -> base::Result<> {
    state.account.loggedIn = loggedIn;
    return {};
  });
  if (!done) return failed(done.error().message);
  return printJson(Json{{"loggedIn", loggedIn}});
}

int post(const Home& home, const std::vector<std::string>& words) {
  auto args =
      parseArgs(words, 1, {"from", "team", "topic", "conv", "type", "device", "target", "lifetime"},
                {"dm", "ephemeral"});
  if (!args) return failed(args.error().message);
  std::string from = args->value("from");
  if (from.empty()) return failed("post needs --from USER");
  // Each has() adds 0 or 1: no place gives 0, `--team a --dm` gives 2, and just a sum of 1 goes
  // on.
  int places = args->has("team") + args->has("dm") + args->has("conv");
  if (places != 1) return failed("post needs exactly one of --team TEAM, --dm or --conv HEX");
  if (args->positional.size() > 1) return failed("post takes one TEXT (quote it)");
  std::string type = args->value("type", "text");
  std::string text = args->positional.empty() ? "" : args->positional.front();
  if (type == "text" && text.empty()) return failed("post of a text message needs its TEXT");
  // 0 stands for no target, so an explicit `--target 0` is refused below.
  std::uint64_t target = 0;
  if (args->has("target")) {
    auto parsed = parseInteger(args->value("target"), "--target");
    if (!parsed || *parsed <= 0) return failed("--target must be a message id");
    target = static_cast<std::uint64_t>(*parsed);
  }
  std::int64_t lifetimeMs = 0;
  // Either option gives the message a lifetime: --ephemeral alone gets the default, and --lifetime
  // works without --ephemeral.
  if (args->has("ephemeral") || args->has("lifetime")) {
    auto parsed = parseGoDuration(args->value("lifetime", kDefaultLifetime));
    if (!parsed || *parsed <= 0) return failed("--lifetime must be a duration such as 5m");
    // From nanoseconds to the milliseconds postMessage is given: 5m is 300,000,000,000 ns and
    // becomes 300,000 ms.
    lifetimeMs = *parsed / 1000000;
  }
  Sender sender{from, args->value("device", kDefaultSenderDevice)};
  Json posted;
  auto done = withState(home, [&](State& state) -> base::Result<> {
    // Points into the loaded state, so it is usable only inside this lambda; what the output needs
    // is copied into posted.
    Conversation* conversation = nullptr;
    if (args->has("conv")) {
      conversation = state.findConversation(args->value("conv"));
      if (conversation == nullptr) return base::fail("no conversation " + args->value("conv"));
    } else if (args->has("dm")) {
      conversation = &state.conversationFor(canonicalChannel(
          Channel{implicitTeamName(from, state.account.username), "impteamnative", "chat", ""}));
    } else {
      conversation = &state.conversationFor(
          canonicalChannel(Channel{args->value("team"), "team", "chat", args->value("topic")}));
    }
    auto id =
        postMessage(home, *conversation, sender, contentOfType(type, text, target), lifetimeMs);
    if (!id) return std::unexpected(id.error());
    posted = Json{{"id", *id}, {"conversation_id", conversation->id}};
    return {};
  });
  if (!done) return failed(done.error().message);
  return printJson(posted);
}

// An empty string or a since of 0 sets no limit of its own; the restrictions that are given must
// all hold for an entry.
struct OutboxFilter {
  std::string conversationId;
  std::string method;
  // Exclusive bound: with 5, the first entry let through is 6.
  std::uint64_t since = 0;
};

base::Result<OutboxFilter> filterFrom(const Args& args) {
  OutboxFilter filter{args.value("conv"), args.value("method"), 0};
  if (args.has("since")) {
    auto since = parseInteger(args.value("since"), "--since");
    // A negative number has to stop here: the cast below would turn -1 into the largest unsigned
    // value, and the filter would hide every entry.
    if (!since || *since < 0) return base::fail("--since must be a sequence number");
    filter.since = static_cast<std::uint64_t>(*since);
  }
  return filter;
}

// The outbox lines that pass the filter, each with its newline.
base::Result<std::vector<std::string>> outboxLines(const Home& home, const OutboxFilter& filter) {
  auto text = readFileFrom(home.file(files::kOutbox), 0);
  if (!text) return std::unexpected(text.error());
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) break;  // still being written
    std::string line = text->substr(start, end - start + 1);
    start = end + 1;
    auto entry = parseJson(line);
    if (!entry) continue;
    // An entry without a seq counts as 0 and is dropped by the next test even when since is left
    // at 0.
    auto seq = entry->value("seq", std::uint64_t{0});
    if (seq <= filter.since) continue;
    if (!filter.conversationId.empty() &&
        entry->value("conversation_id", std::string()) != filter.conversationId) {
      continue;
    }
    if (!filter.method.empty() && entry->value("method", std::string()) != filter.method) continue;
    lines.push_back(std::move(line));
  }
  return lines;
}

int outbox(const Home& home, const std::vector<std::string>& words) {
  auto args = parseArgs(words, 1, {"conv", "since", "method"}, {});
  if (!args) return failed(args.error().message);
  auto filter = filterFrom(*args);
  if (!filter) return failed(filter.error().message);
  auto lines = outboxLines(home, *filter);
  if (!lines) return failed(lines.error().message);
  std::string text;
  for (const std::string& line : *lines) text += line;
  return printed(text);
}

// Polls until enough entries match, then prints all matches, which may be more than --count. Each
// round reads the outbox from its start, so entries written before the command began count as
// well; to wait for new ones, pass the last seq seen as --since.
int waitForOutbox(const Home& home, const std::vector<std::string>& words) {
  auto args = parseArgs(words, 1, {"count", "conv", "since", "method", "timeout"}, {});
  if (!args) return failed(args.error().message);
  auto count = parseInteger(args->value("count", "1"), "--count");
  if (!count || *count < 0) return failed("--count must be a number of entries");
  // to_string turns the default into "10.000000", which parseSeconds reads back, so default and
  // option share one path.
  auto timeout =
      parseSeconds(args->value("timeout", std::to_string(kDefaultWaitSeconds)), "--timeout");
  if (!timeout) return failed(timeout.error().message);
  auto filter = filterFrom(*args);
  if (!filter) return failed(filter.error().message);
  // A steady clock, so setting the wall clock neither cuts the wait short nor stretches it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(*timeout);
  for (;;) {
    auto lines = outboxLines(home, *filter);
    if (!lines) return failed(lines.error().message);
    if (static_cast<std::int64_t>(lines->size()) >= *count) {
      std::string text;
      for (const std::string& line : *lines) text += line;
      return printed(text);
    }
    // Tested after the count, so `--timeout 0` still gets one look at the outbox before it fails.
    if (std::chrono::steady_clock::now() >= deadline) {
      return failed("timed out: " + std::to_string(lines->size()) + " of " +
                    std::to_string(*count) + " outbox entries");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int adverts(const Home& home) {
  auto file = readFile(home.file(files::kAdverts));
  if (!file) return failed(file.error().message);
  // The result holds an optional; when that is empty the output is null, which is still valid
  // JSON.
  return printed((*file ? **file : std::string("null")) + "\n");
}

// An entry without a value shows null, which keeps it apart from an empty string.
Json entryJson(std::string_view team, std::string_view nameSpace, std::string_view key,
               const KvEntry& entry) {
  Json out = Json::object();
  out["teamName"] = team;
  out["namespace"] = nameSpace;
  out["entryKey"] = key;
  out["entryValue"] = entry.value ? Json(*entry.value) : Json(nullptr);
  out["revision"] = entry.revision;
  return out;
}

int kv(const Home& home, const std::vector<std::string>& words) {
  std::string verb = words.size() > 1 ? words[1] : "";
  // min keeps the start in range for a bare `kv`: with one word, begin() + 2 would lie past the
  // end. rest is then empty and no verb matches.
  std::vector<std::string> rest(words.begin() + std::min<std::size_t>(2, words.size()),
                                words.end());
  auto lock = HomeLock::acquire(home);
  if (!lock) return failed(lock.error().message);
  auto store = KvStore::load(home);
  if (!store) return failed(store.error().message);
  if (verb == "get" && rest.size() == 3) {
    return printJson(entryJson(rest[0], rest[1], rest[2], store->get(rest[0], rest[1], rest[2])));
  }
  if ((verb == "put" && rest.size() == 4) || (verb == "del" && rest.size() == 3)) {
    std::string value = verb == "put" ? (rest[3] == "-" ? readStdin() : rest[3]) : "";
    // Catches an empty argument and an empty stdin alike; del has no value to check.
    if (verb == "put" && value.empty()) return failed("kv put needs a non-empty VALUE");
    auto revision = verb == "put" ? store->put(rest[0], rest[1], rest[2], value, 0)
                                  : store->del(rest[0], rest[1], rest[2], 0);
    if (!revision) return failed(revision.error().message);
    if (auto saved = store->save(home); !saved) return failed(saved.error().message);
    // Read back after the save, so the revision printed is one that has already been written.
    return printJson(entryJson(rest[0], rest[1], rest[2], store->get(rest[0], rest[1], rest[2])));
  }
  if (verb == "list" && rest.size() <= 2) {
    std::string text;
    for (const KvListedEntry& item : store->all()) {
      // The team filter is made canonical before it is compared, while the namespace has to match
      // exactly.
      if (!rest.empty() && item.team != canonicalTeamName(rest[0])) continue;
      if (rest.size() == 2 && item.nameSpace != rest[1]) continue;
      text += dumpCompact(entryJson(item.team, item.nameSpace, item.key, item.entry)) + "\n";
    }
    return printed(text);
  }
  return failed(
      "usage: kv get TEAM NAMESPACE KEY | kv put TEAM NAMESPACE KEY VALUE | "
      "kv del TEAM NAMESPACE KEY | kv list [TEAM [NAMESPACE]]");
}

int fault(const Home& home, const std::vector<std::string>& words) {
  std::string verb = words.size() > 1 ? words[1] : "";
  if (verb == "clear") {
    std::size_t cleared = 0;
    auto done = withState(home, [&](State& state) -> base::Result<> {
      cleared = state.faults.size();
      state.faults.clear();
      return {};
    });
    if (!done) return failed(done.error().message);
    return printJson(Json{{"cleared", cleared}});
  }
  if (verb == "list") {
    auto state = loadState(home);
    if (!state) return failed(state.error().message);
    std::string text;
    for (const Fault& item : state->faults) text += dumpCompact(faultJson(item)) + "\n";
    return printed(text);
  }
  if (verb != "add") return failed("usage: fault add --op OP [...] | fault clear | fault list");
  // Parsing starts at 2 to pass over both "fault" and "add".
  auto args = parseArgs(words, 2, {"op", "team", "code", "message", "hang", "exit", "times"}, {});
  if (!args) return failed(args.error().message);
  if (!args->positional.empty()) return failed("unexpected argument " + args->positional.front());
  Fault added;
  added.op = args->value("op");
  // Also catches a missing --op, whose value is then the empty string. A mistyped name would
  // otherwise be stored without complaint.
  if (!isFaultOperation(added.op)) return failed("unknown fault operation \"" + added.op + "\"");
  added.team = args->value("team");
  if (args->has("code")) {
    auto code = parseInteger(args->value("code"), "--code");
    if (!code) return failed(code.error().message);
    added.code = *code;
  }
  if (args->has("message")) added.message = args->value("message");
  if (args->has("hang")) {
    auto hang = parseSeconds(args->value("hang"), "--hang");
    if (!hang) return failed(hang.error().message);
    added.hangSeconds = *hang;
  }
  if (args->has("exit")) {
    auto status = parseInteger(args->value("exit"), "--exit");
    if (!status || *status < 0 || *status > 255) return failed("--exit must be 0 to 255");
    added.exitStatus = static_cast<int>(*status);
  }
  if (args->has("times")) {
    // Has to be positive, because findFault skips a count of 0 and takeFault doesn't count down a
    // negative one.
    auto times = parseInteger(args->value("times"), "--times");
    if (!times || *times <= 0) return failed("--times must be a positive number");
    added.times = *times;
  }
  auto done = withState(home, [&](State& state) -> base::Result<> {
    state.faults.push_back(added);
    return {};
  });
  if (!done) return failed(done.error().message);
  return printJson(faultJson(added));
}

int invocations(const Home& home) {
  auto text = readFileFrom(home.file(files::kInvocations), 0);
  if (!text) return failed(text.error().message);
  return printed(*text);
}

int requests(const Home& home) {
  auto text = readFileFrom(home.file(files::kRequests), 0);
  if (!text) return failed(text.error().message);
  return printed(*text);
}

}  // namespace

// Handlers get the whole list, command word included, which is why their option parsing starts at
// index 1. With no arguments command is empty and ends up in the unknown-command error.
int runControl(const Home& home, const std::vector<std::string>& args) {
  const std::string command = args.empty() ? "" : args.front();
  if (command == "init") return init(home, args);
  if (command == "login") return setLoggedIn(home, true);
  if (command == "logout") return setLoggedIn(home, false);
  if (command == "post") return post(home, args);
  if (command == "outbox") return outbox(home, args);
  if (command == "wait") return waitForOutbox(home, args);
  if (command == "adverts") return adverts(home);
  if (command == "kv") return kv(home, args);
  if (command == "fault") return fault(home, args);
  if (command == "invocations") return invocations(home);
  if (command == "requests") return requests(home);
  if (command == "mode") return mode(home, args);
  if (command == "listeners") return listeners(home);
  return failed("unknown command \"" + command +
                "\"; commands: init, login, logout, post, outbox, wait, adverts, kv, fault, "
                "invocations, requests, mode, listeners");
}

}  // namespace sim
