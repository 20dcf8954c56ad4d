#pragma once
// A recording keybase::Chat: every call is kept in order as one line, the key-value store is a
// map, and any operation can be made to fail.
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "keybase/chat.h"

namespace bottest {

class FakeChat final : public keybase::Chat {
 public:
  // Calls into this conversation, team and namespace are written short: "send: <body>",
  // "react 42 :car:", "delete 42", "kvGet authtok", "kvPut startPass = <value>",
  // "kvDelete authtok". Others spell out where they went.
  FakeChat(std::string conv, std::string team, std::string nameSpace)
      : conv_(std::move(conv)), team_(std::move(team)), ns_(std::move(nameSpace)) {}

  base::Result<> sendMessage(const std::string& convID, std::string_view body) const override {
    return record("send", where(convID) + ": " + std::string(body));
  }
  // The log's channel sends, "sendToChannel quillmoor.logs#corvane: <body>".
  base::Result<> sendToChannel(const keybase::ChatChannel& channel,
                               std::string_view body) const override {
    return record("sendToChannel",
                  " " + channel.Name + "#" + channel.TopicName + ": " + std::string(body));
  }
  base::Result<> react(const std::string& convID, std::uint64_t messageID,
                       std::string_view reaction) const override {
    return record("react",
                  where(convID) + " " + std::to_string(messageID) + " " + std::string(reaction));
  }
  base::Result<> deleteMessage(const std::string& convID, std::uint64_t messageID) const override {
    return record("delete", where(convID) + " " + std::to_string(messageID));
  }
  base::Result<keybase::KVEntry> kvGet(const std::string& team, const std::string& nameSpace,
                                       const std::string& entryKey) const override {
    if (auto r = record("kvGet", " " + key(team, nameSpace, entryKey)); !r) {
      return std::unexpected(r.error());
    }
    std::lock_guard lock(mu_);
    keybase::KVEntry entry{team, nameSpace, entryKey, {}, 0};
    if (auto it = store_.find({team, nameSpace, entryKey}); it != store_.end()) {
      entry.EntryValue = it->second;
    }
    return entry;
  }
  base::Result<> kvPut(const std::string& team, const std::string& nameSpace,
                       const std::string& entryKey, const std::string& entryValue,
                       std::int64_t revision = 0) const override {
    std::string line = " " + key(team, nameSpace, entryKey) + " = " + entryValue;
    if (revision != 0) line += " (revision " + std::to_string(revision) + ")";
    if (auto r = record("kvPut", line); !r) return r;
    std::lock_guard lock(mu_);
    store_[{team, nameSpace, entryKey}] = entryValue;
    return {};
  }
  base::Result<> kvDelete(const std::string& team, const std::string& nameSpace,
                          const std::string& entryKey, std::int64_t revision = 0) const override {
    std::string line = " " + key(team, nameSpace, entryKey);
    if (revision != 0) line += " (revision " + std::to_string(revision) + ")";
    if (auto r = record("kvDelete", line); !r) return r;
    std::lock_guard lock(mu_);
    store_.erase({team, nameSpace, entryKey});
    return {};
  }

  // Every later call of `op` ("send", "react", "delete", "kvGet", "kvPut", "kvDelete") fails
  // with `message`; it is recorded all the same, marked " (failed)".
  void fail(const std::string& op, const std::string& message) {
    std::lock_guard lock(mu_);
    failures_[op] = message;
  }
  // `op` works again.
  void succeed(const std::string& op) {
    std::lock_guard lock(mu_);
    failures_.erase(op);
  }
  // The entry in this team and namespace; empty when there is none.
  std::string stored(const std::string& entryKey) const {
    std::lock_guard lock(mu_);
    auto it = store_.find({team_, ns_, entryKey});
    return it == store_.end() ? std::string() : it->second;
  }
  void put(const std::string& entryKey, const std::string& value) {
    std::lock_guard lock(mu_);
    store_[{team_, ns_, entryKey}] = value;
  }
  // The calls since the last take, in order.
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    return std::exchange(calls_, {});
  }

 private:
  std::string where(const std::string& convID) const {
    return convID == conv_ ? "" : " to " + convID;
  }
  std::string key(const std::string& team, const std::string& nameSpace,
                  const std::string& entryKey) const {
    if (team == team_ && nameSpace == ns_) return entryKey;
    return team + "/" + nameSpace + "/" + entryKey;
  }
  base::Result<> record(const std::string& op, std::string rest) const {
    std::lock_guard lock(mu_);
    auto failure = failures_.find(op);
    calls_.push_back(op + rest + (failure == failures_.end() ? "" : " (failed)"));
    if (failure != failures_.end()) return base::fail(failure->second);
    return {};
  }

  const std::string conv_, team_, ns_;
  mutable std::mutex mu_;
  mutable std::vector<std::string> calls_;
  mutable std::map<std::tuple<std::string, std::string, std::string>, std::string> store_;
  std::map<std::string, std::string> failures_;
};

}  // namespace bottest
