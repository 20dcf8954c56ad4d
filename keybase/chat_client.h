#pragma once
// The client of the `keybase` program: every operation is one run of it, found on PATH and
// started from an argument vector. Requests travel on the child's standard input, never in its
// arguments, so no chat text, token or password shows in the process list.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/result.h"
#include "keybase/chat.h"
#include "keybase/chat_types.h"

namespace keybase {

struct ClientOptions {
  std::string program = "keybase";                               // looked up on PATH
  std::chrono::milliseconds timeout = std::chrono::seconds(30);  // per run; a hung child is killed

  // Listener restarts: the first wait, its ceiling while runs keep failing fast (each wait
  // doubles the last), and how long a run must last for the next wait to be the first again.
  std::chrono::milliseconds listenRetryFirst = std::chrono::seconds(1);
  std::chrono::milliseconds listenRetryMax = std::chrono::seconds(30);
  std::chrono::milliseconds listenHealthyRun = std::chrono::minutes(1);
  // Told, before each restart, how the listener ended and how long the wait is. When empty the
  // text goes to standard error as one line.
  std::function<void(std::string_view)> onListenerEnd = {};
};

class ChatClient : public Chat {
 public:
  // Runs of `keybase` at once, across every client in the process (the listener aside); more
  // wait for a turn, so that a flood of messages slows the bot instead of exhausting the machine.
  static constexpr std::size_t kMaxConcurrentRuns = 32;

  // Runs `keybase status -j` once; a program that cannot run counts as not signed in.
  explicit ChatClient(ClientOptions options = {});

  bool loggedIn() const { return loggedIn_; }
  const std::string& username() const { return username_; }
  const ClientOptions& options() const { return options_; }

  base::Result<> advertiseCommands(const std::string& alias,
                                   const std::vector<CommandAdvertisement>& adverts) const;

  // The chat face (keybase/chat.h), which also gives sendMessagef.
  [[nodiscard]] base::Result<> sendMessage(const std::string& convID,
                                           std::string_view body) const override;
  base::Result<> sendToChannel(const ChatChannel& channel, std::string_view body) const;
  [[nodiscard]] base::Result<> react(const std::string& convID, std::uint64_t messageID,
                                     std::string_view reaction) const override;
  [[nodiscard]] base::Result<> deleteMessage(const std::string& convID,
                                             std::uint64_t messageID) const override;

  [[nodiscard]] base::Result<KVEntry> kvGet(const std::string& team, const std::string& nameSpace,
                                            const std::string& entryKey) const override;
  [[nodiscard]] base::Result<> kvPut(const std::string& team, const std::string& nameSpace,
                                     const std::string& entryKey, const std::string& entryValue,
                                     std::int64_t revision = 0) const override;
  [[nodiscard]] base::Result<> kvDelete(const std::string& team, const std::string& nameSpace,
                                        const std::string& entryKey,
                                        std::int64_t revision = 0) const override;

  // Runs `keybase chat api-listen` and hands every chat message to the handler, each on a task of
  // its own. Restarts the listener when it ends, with a back-off while it keeps failing fast.
  [[noreturn]] void listen(const std::function<void(ChatMessage)>& handler) const;
  // listen() until a stop is requested: the running listener is then killed and this returns.
  // Handler tasks already started keep running.
  void listenUntil(std::function<void(ChatMessage)> handler, std::stop_token stop) const;

 private:
  ClientOptions options_;
  bool loggedIn_ = false;
  std::string username_;
};

}  // namespace keybase
