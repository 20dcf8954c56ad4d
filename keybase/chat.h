#pragma once
// What a chat handler needs of Keybase: answer in a conversation and use the team's key-value
// store. The bot talks to this face only, so tests can put a recording fake behind it.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/result.h"
#include "keybase/chat_types.h"

namespace keybase {

class Chat {
 public:
  virtual ~Chat() = default;

  // Sends a text exactly as given: no formatting pass.
  [[nodiscard]] virtual base::Result<> sendMessage(const std::string& convID,
                                                   std::string_view body) const = 0;
  // Sends a fixed sentence filled with its arguments.
  template <class... A>
  [[nodiscard]] base::Result<> sendMessagef(const std::string& convID, std::string_view fmt,
                                            const A&... args) const {
    return sendMessage(convID, base::format(fmt, args...));
  }
  // Sends a text exactly as given to a channel named by its team and topic, as the log does.
  [[nodiscard]] virtual base::Result<> sendToChannel(const ChatChannel& channel,
                                                     std::string_view body) const = 0;
  [[nodiscard]] virtual base::Result<> react(const std::string& convID, std::uint64_t messageID,
                                             std::string_view reaction) const = 0;
  [[nodiscard]] virtual base::Result<> deleteMessage(const std::string& convID,
                                                     std::uint64_t messageID) const = 0;

  [[nodiscard]] virtual base::Result<KVEntry> kvGet(const std::string& team,
                                                    const std::string& nameSpace,
                                                    const std::string& entryKey) const = 0;
  [[nodiscard]] virtual base::Result<> kvPut(const std::string& team, const std::string& nameSpace,
                                             const std::string& entryKey,
                                             const std::string& entryValue,
                                             std::int64_t revision = 0) const = 0;
  // Deleting an entry that does not exist succeeds: the entry is gone either way.
  [[nodiscard]] virtual base::Result<> kvDelete(const std::string& team,
                                                const std::string& nameSpace,
                                                const std::string& entryKey,
                                                std::int64_t revision = 0) const = 0;
};

}  // namespace keybase
