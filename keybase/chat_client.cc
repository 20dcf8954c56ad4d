#include "keybase/chat_client.h"

#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "api_reply.h"
#include "api_requests.h"
#include "os/process.h"

namespace keybase {

namespace {

using nlohmann::json;

// Kvstore error code for deleting an entry that does not exist (or is deleted already).
constexpr std::int64_t kEntryNotFound = 2762;

// A turn among the runs of `keybase` allowed at once; waits for one when all are taken. The
// wait happens before the child starts, so it does not count against the run's time limit.
class RunTurn {
 public:
  RunTurn() {
    std::unique_lock lock(turns().mutex);
    turns().freed.wait(lock, [] { return turns().taken < ChatClient::kMaxConcurrentRuns; });
    ++turns().taken;
  }
  ~RunTurn() {
    {
      std::lock_guard lock(turns().mutex);
      --turns().taken;
    }
    turns().freed.notify_one();
  }
  RunTurn(const RunTurn&) = delete;
  RunTurn& operator=(const RunTurn&) = delete;

 private:
  struct Turns {
    std::mutex mutex;
    std::condition_variable freed;
    std::size_t taken = 0;
  };
  // One count for the whole process, as the machine's processes are one resource.
  static Turns& turns() {
    static Turns* const all = new Turns;  // never destroyed: runs may end while the process exits
    return *all;
  }
};

[[nodiscard]] base::Result<os::ProcessResult> runKeybase(const std::vector<std::string>& argv,
                                                         std::string_view input,
                                                         std::chrono::milliseconds timeout) {
  const RunTurn turn;
  return os::runProcess(argv, input, timeout);
}

// One request through `keybase <area> api`. The request goes on the child's standard input, not
// in a -m argument, so it never shows in the process list.
base::Result<json> call(const ClientOptions& options, const char* area, const std::string& request,
                        std::initializer_list<std::int64_t> successCodes = {}) {
  const std::vector<std::string> argv{options.program, area, "api"};
  auto run = runKeybase(argv, request, options.timeout);
  if (!run) return std::unexpected(run.error());
  return readReply(os::commandLabel(argv), *run, successCodes);
}

// For the calls whose reply carries nothing the caller needs: the reply's "result" is dropped
// and only its error, if any, is kept.
base::Result<> keepOnlyError(const base::Result<json>& reply) {
  if (!reply) return std::unexpected(reply.error());
  return {};
}

// A string field of a reply: absent or null reads as empty.
bool readString(const json& object, const char* key, std::string& into) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  into = it->get<std::string>();
  return true;
}

}  // namespace

ChatClient::ChatClient(ClientOptions options) : options_(std::move(options)) {
  // Only a run that ends well with a JSON object whose LoggedIn is true counts as signed in.
  auto run = runKeybase({options_.program, "status", "-j"}, {}, options_.timeout);
  if (!run || !run->status.success()) return;
  const json status = json::parse(run->stdoutText, nullptr, false);
  if (status.is_discarded() || !status.is_object()) return;
  if (const auto it = status.find("LoggedIn"); it != status.end() && it->is_boolean())
    loggedIn_ = it->get<bool>();
  readString(status, "Username", username_);
}

base::Result<> ChatClient::advertiseCommands(
    const std::string& alias, const std::vector<CommandAdvertisement>& adverts) const {
  return keepOnlyError(call(options_, "chat", requests::advertiseCommands(alias, adverts)));
}

// Bodies are sent whole: the chat service refuses one over 10000 bytes, and that refusal comes
// back as the error. Cutting or splitting is up to the caller.
base::Result<> ChatClient::sendMessage(const std::string& convID, std::string_view body) const {
  return keepOnlyError(call(options_, "chat", requests::send(convID, body)));
}

base::Result<> ChatClient::sendToChannel(const ChatChannel& channel, std::string_view body) const {
  return keepOnlyError(call(options_, "chat", requests::sendToChannel(channel, body)));
}

base::Result<> ChatClient::react(const std::string& convID, std::uint64_t messageID,
                                 std::string_view reaction) const {
  return keepOnlyError(call(options_, "chat", requests::reaction(convID, messageID, reaction)));
}

base::Result<> ChatClient::deleteMessage(const std::string& convID, std::uint64_t messageID) const {
  return keepOnlyError(call(options_, "chat", requests::deleteMessage(convID, messageID)));
}

base::Result<KVEntry> ChatClient::kvGet(const std::string& team, const std::string& nameSpace,
                                        const std::string& entryKey) const {
  auto reply = call(options_, "kvstore", requests::kvGet(team, nameSpace, entryKey));
  if (!reply) return std::unexpected(reply.error());
  const json& result = *reply;
  KVEntry entry;
  bool ok = result.is_object();
  // A missing or deleted entry has a null entryValue (older programs: ""); both read as empty.
  ok = ok && readString(result, "teamName", entry.TeamName) &&
       readString(result, "namespace", entry.Namespace) &&
       readString(result, "entryKey", entry.EntryKey) &&
       readString(result, "entryValue", entry.EntryValue);
  if (ok) {
    if (const auto it = result.find("revision"); it != result.end() && !it->is_null()) {
      if (it->is_number_integer())
        entry.Revision = it->get<std::int64_t>();
      else
        ok = false;
    }
  }
  if (!ok) return base::fail("keybase kvstore api gave an unexpected reply to get");
  return entry;
}

base::Result<> ChatClient::kvPut(const std::string& team, const std::string& nameSpace,
                                 const std::string& entryKey, const std::string& entryValue,
                                 std::int64_t revision) const {
  return keepOnlyError(
      call(options_, "kvstore", requests::kvPut(team, nameSpace, entryKey, entryValue, revision)));
}

base::Result<> ChatClient::kvDelete(const std::string& team, const std::string& nameSpace,
                                    const std::string& entryKey, std::int64_t revision) const {
  // 2762 (no such entry) is success: the entry is gone either way, and clearing what a team
  // never stored (a reset without remote start, a disablestart with nothing kept) must not
  // report a failure. Every other error stays one.
  return keepOnlyError(call(options_, "kvstore",
                            requests::kvDelete(team, nameSpace, entryKey, revision),
                            {kEntryNotFound}));
}

}  // namespace keybase
