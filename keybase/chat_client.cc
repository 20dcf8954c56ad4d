#include "keybase/chat_client.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "keybase/internal/api_reply.h"
#include "keybase/internal/api_requests.h"
#include "keybase/internal/api_runner.h"
#include "os/process.h"

namespace keybase {

namespace {

using nlohmann::json;

// Kvstore error code for deleting an entry that does not exist (or is deleted already).
constexpr std::int64_t kEntryNotFound = 2762;

[[nodiscard]] base::Result<os::ProcessResult> runKeybase(const std::vector<std::string>& argv,
                                                         std::string_view input,
                                                         std::chrono::milliseconds timeout) {
  const RunTurn turn;
  return os::runProcess(argv, input, timeout);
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

// The entry of a get's "result"; nothing when it is not one.
std::optional<KVEntry> readEntry(const json& result) {
  KVEntry entry;
  if (!result.is_object()) return std::nullopt;
  // A missing or deleted entry has a null entryValue (older programs: ""); both read as empty.
  if (!readString(result, "teamName", entry.TeamName) ||
      !readString(result, "namespace", entry.Namespace) ||
      !readString(result, "entryKey", entry.EntryKey) ||
      !readString(result, "entryValue", entry.EntryValue))
    return std::nullopt;
  if (const auto it = result.find("revision"); it != result.end() && !it->is_null()) {
    if (!it->is_number_integer()) return std::nullopt;
    entry.Revision = it->get<std::int64_t>();
  }
  return entry;
}

}  // namespace

static_assert(ChatClient::kMaxConcurrentRuns == RunTurn::kMaxTurns);
static_assert(ChatClient::kKeptProcesses == ApiRunner::kKeptProcesses);

ChatClient::ChatClient(ClientOptions options)
    : options_(std::move(options)),
      chatApi_(std::make_shared<ApiRunner>(
          std::vector<std::string>{options_.program, "chat", "api"}, options_.timeout)),
      kvstoreApi_(
          std::make_shared<ApiRunner>(std::vector<std::string>{options_.program, "kvstore", "api"},
                                      options_.timeout, kMaxStoreReply)) {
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
  return keepOnlyError(chatApi_->call(requests::advertiseCommands(alias, adverts)));
}

// Bodies are sent whole: the chat service refuses one over 10000 bytes, and that refusal comes
// back as the error. Cutting or splitting is up to the caller.
base::Result<> ChatClient::sendMessage(const std::string& convID, std::string_view body) const {
  return keepOnlyError(chatApi_->call(requests::send(convID, body)));
}

base::Result<> ChatClient::sendToChannel(const ChatChannel& channel, std::string_view body) const {
  return keepOnlyError(chatApi_->call(requests::sendToChannel(channel, body)));
}

base::Result<> ChatClient::react(const std::string& convID, std::uint64_t messageID,
                                 std::string_view reaction) const {
  return keepOnlyError(chatApi_->call(requests::reaction(convID, messageID, reaction)));
}

base::Result<> ChatClient::deleteMessage(const std::string& convID, std::uint64_t messageID) const {
  return keepOnlyError(chatApi_->call(requests::deleteMessage(convID, messageID)));
}

base::Result<KVEntry> ChatClient::kvGet(const std::string& team, const std::string& nameSpace,
                                        const std::string& entryKey) const {
  std::optional<KVEntry> entry;
  auto reply =
      kvstoreApi_->call(requests::kvGet(team, nameSpace, entryKey), {}, [&](const json& result) {
        entry = readEntry(result);
        // What is no entry at all is told below.
        return !entry || ((team.empty() || entry->TeamName == team) &&
                          entry->Namespace == nameSpace && entry->EntryKey == entryKey);
      });
  if (!reply) return std::unexpected(reply.error());
  if (!entry) return base::fail("keybase kvstore api gave an unexpected reply to get");
  return std::move(*entry);
}

base::Result<> ChatClient::kvPut(const std::string& team, const std::string& nameSpace,
                                 const std::string& entryKey, const std::string& entryValue,
                                 std::int64_t revision) const {
  return keepOnlyError(
      kvstoreApi_->call(requests::kvPut(team, nameSpace, entryKey, entryValue, revision)));
}

base::Result<> ChatClient::kvDelete(const std::string& team, const std::string& nameSpace,
                                    const std::string& entryKey, std::int64_t revision) const {
  // 2762 (no such entry) is success: the entry is gone either way, and clearing what a team
  // never stored (a reset without remote start, a disablestart with nothing kept) must not
  // report a failure. Every other error stays one.
  return keepOnlyError(
      kvstoreApi_->call(requests::kvDelete(team, nameSpace, entryKey, revision), {kEntryNotFound}));
}

}  // namespace keybase
