/*
 * Converts the simulator's state between its JSON file and the State struct, and runs API calls
 * under the folder's settings. Loading forgives single fields, which fall back to defaults when
 * missing or of the wrong type, but a missing file or one that holds no JSON object is an error.
 * Saving rewrites the whole file, so a load, change and save must not interleave with those of
 * another process. runApiIn ties this to the request loop by noting each request before its
 * handler runs.
 */
#include "sim/keybase/state.h"

#include <unistd.h>

#include <chrono>
#include <thread>

namespace sim {
namespace {

// Gives "" for a missing key and for a value that is not a string, so callers cannot tell these
// from an empty one.
std::string text(const Json& object, const char* key) {
  const Json* value = goField(object, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// Takes any JSON number and converts it to T, so 2.7 read as an integer becomes 2; other types
// give the fallback.
template <class T>
T number(const Json& object, const char* key, T fallback) {
  const Json* value = goField(object, key);
  return value != nullptr && value->is_number() ? value->get<T>() : fallback;
}

bool flag(const Json& object, const char* key) {
  const Json* value = goField(object, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

Fault faultFromJson(const Json& value) {
  Fault fault;
  fault.op = text(value, "op");
  fault.team = text(value, "team");
  // The optional members stay unset unless the value has the right type. Unset differs from 0 or
  // "": statusFault treats a code of 0 as a failure to report, but a missing code as none.
  if (const Json* code = goField(value, "code"); code != nullptr && code->is_number_integer()) {
    fault.code = code->get<std::int64_t>();
  }
  if (const Json* message = goField(value, "message"); message != nullptr && message->is_string()) {
    fault.message = message->get<std::string>();
  }
  fault.hangSeconds = number<double>(value, "hang", 0);
  if (const Json* exit = goField(value, "exit"); exit != nullptr && exit->is_number_integer()) {
    fault.exitStatus = exit->get<int>();
  }
  fault.times = number<std::int64_t>(value, "times", -1);
  return fault;
}

}  // namespace

// The pointer leads into the vector, so it holds only until conversationFor adds an entry.
Conversation* State::findConversation(std::string_view id) {
  for (Conversation& conversation : conversations) {
    if (conversation.id == id) return &conversation;
  }
  return nullptr;
}

Conversation& State::conversationFor(const Channel& canonical) {
  std::string id = conversationIdFor(canonical);
  if (Conversation* existing = findConversation(id)) return *existing;
  // Starting at lastId 0 makes the first posted message number 1. Growing the vector may move its
  // elements, so references handed out earlier must not be used after this.
  conversations.push_back(Conversation{id, canonical, 0, 0});
  return conversations.back();
}

// The counterpart of faultFromJson: each key left out here reads back as the member's default, so
// a fault survives a save and load unchanged.
Json faultJson(const Fault& fault) {
  Json out = Json::object();
  out["op"] = fault.op;
  if (!fault.team.empty()) out["team"] = fault.team;
  if (fault.code) out["code"] = *fault.code;
  if (fault.message) out["message"] = *fault.message;
  if (fault.hangSeconds > 0) out["hang"] = fault.hangSeconds;
  if (fault.exitStatus) out["exit"] = *fault.exitStatus;
  out["times"] = fault.times;
  return out;
}

base::Result<State> loadState(const Home& home) {
  auto file = readFile(home.file(files::kState));
  if (!file) return std::unexpected(file.error());
  // The outer result reports a file that could not be read; an empty optional inside it means
  // there is none yet, which gets the hint.
  if (!*file) {
    return base::fail("no simulator state in " + home.dir().string() +
                      ": run `keybase sim init --user NAME` first");
  }
  auto parsed = parseJson(**file);
  if (!parsed || !parsed->is_object()) {
    return base::fail("damaged simulator state in " + home.file(files::kState).string());
  }
  const Json& root = *parsed;
  State state;
  if (const Json* account = goField(root, "account")) {
    state.account.username = text(*account, "username");
    state.account.device = text(*account, "device");
    const Json* loggedIn = goField(*account, "loggedIn");
    state.account.loggedIn = loggedIn != nullptr && loggedIn->is_boolean() && loggedIn->get<bool>();
  }
  if (const Json* conversations = goField(root, "conversations");
      conversations != nullptr && conversations->is_array()) {
    for (const Json& item : *conversations) {
      Conversation conversation;
      conversation.id = text(item, "id");
      // An item without a channel is kept, with a default-constructed one.
      if (const Json* channel = goField(item, "channel")) {
        conversation.channel = channelFromJson(*channel);
      }
      conversation.lastId = number<std::uint64_t>(item, "lastId", 0);
      conversation.activeAtMs = number<std::int64_t>(item, "activeAtMs", 0);
      state.conversations.push_back(std::move(conversation));
    }
  }
  state.outboxSeq = number<std::uint64_t>(root, "outboxSeq", 0);
  state.listenCursor = number<std::uint64_t>(root, "listenCursor", 0);
  state.exitOnErrors = flag(root, "exitOnErrors");
  state.replay = flag(root, "replay");
  state.listenersStarted = number<std::uint64_t>(root, "listenersStarted", 0);
  state.startupMs = number<std::int64_t>(root, "startupMs", 0);
  if (const Json* faults = goField(root, "faults"); faults != nullptr && faults->is_array()) {
    for (const Json& item : *faults) state.faults.push_back(faultFromJson(item));
  }
  return state;
}

base::Result<> saveState(const Home& home, const State& state) {
  Json root = Json::object();
  root["account"] = {{"username", state.account.username},
                     {"device", state.account.device},
                     {"loggedIn", state.account.loggedIn}};
  Json conversations = Json::array();
  for (const Conversation& conversation : state.conversations) {
    conversations.push_back({{"id", conversation.id},
                             {"channel", channelJson(conversation.channel)},
                             {"lastId", conversation.lastId},
                             {"activeAtMs", conversation.activeAtMs}});
  }
  root["conversations"] = std::move(conversations);
  root["outboxSeq"] = state.outboxSeq;
  root["listenCursor"] = state.listenCursor;
  root["exitOnErrors"] = state.exitOnErrors;
  root["replay"] = state.replay;
  root["listenersStarted"] = state.listenersStarted;
  // Left out at 0, which is what loadState assumes when the key is missing.
  if (state.startupMs > 0) root["startupMs"] = state.startupMs;
  Json faults = Json::array();
  for (const Fault& fault : state.faults) faults.push_back(faultJson(fault));
  root["faults"] = std::move(faults);
  return writeFileAtomically(home.file(files::kState), dumpCompact(root));
}

ErrorStyle errorStyleOf(const Home& home) {
  auto state = loadState(home);
  return state && state->exitOnErrors ? ErrorStyle::Exit : ErrorStyle::Json;
}

void payStartup(const Home& home) {
  // A state that cannot be loaded means no delay and no message here; reporting it is left to the
  // command itself.
  auto state = loadState(home);
  if (state && state->startupMs > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(state->startupMs));
  }
}

void recordRequest(const Home& home, std::string_view area, std::string_view method) {
  const Json line{
      {"area", area}, {"method", method}, {"pid", static_cast<std::int64_t>(::getpid())}};
  (void)appendLine(home.file(files::kRequests), dumpCompact(line));
}

int runApiIn(const Home& home, std::string_view area, const std::vector<std::string>& args,
             const CallHandler& handler) {
  // The error style is read once, before the first request, so changing exitOnErrors affects later
  // runs only. Noting comes before handling, so a request whose handler hangs or ends the process
  // is still on record.
  return runApi(
      args,
      [&](const Call& call) {
        recordRequest(home, area, call.method);
        return handler(call);
      },
      errorStyleOf(home));
}

}  // namespace sim
