#pragma once
// The client of the `keybase` program, found on PATH and started from an argument vector. Chat
// and store requests go to kept `keybase chat api` and `keybase kvstore api` processes (a small
// pool of each, see keybase/internal/api_runner.h); the listener and the status query are runs of
// their own. Requests travel on the children's standard input, never in their arguments, so no
// chat text, token or password shows in the process list.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/result.h"
#include "keybase/chat.h"
#include "keybase/chat_types.h"

namespace keybase {

class ApiRunner;

struct ClientOptions {
  std::string program = "keybase";  // looked up on PATH
  // Per run or request: a child that has not answered by then is killed.
  std::chrono::milliseconds timeout = std::chrono::seconds(30);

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
  // `keybase` processes working on a request at once, across every client in the process (the
  // listener aside); more requests wait for a turn, so that a flood of messages slows the bot
  // instead of exhausting the machine. Idle kept processes come on top: at most
  // kKeptProcesses for each of `chat api` and `kvstore api`, per client.
  static constexpr std::size_t kMaxConcurrentRuns = 32;
  static constexpr std::size_t kKeptProcesses = 4;
  // The largest stored value a caller keeps (bytes). Any member can write a team's store, so a
  // `kvstore api` reply is read only up to what such a value can take, every byte of it escaped
  // as \u00XX at worst, with the rest of the reply: a longer one is refused while it is read.
  static constexpr std::size_t kMaxStoredValue = std::size_t{16} << 10;
  static constexpr std::size_t kMaxStoreReply = 6 * kMaxStoredValue + (std::size_t{4} << 10);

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
  [[nodiscard]] base::Result<> sendToChannel(const ChatChannel& channel,
                                             std::string_view body) const override;
  [[nodiscard]] base::Result<> react(const std::string& convID, std::uint64_t messageID,
                                     std::string_view reaction) const override;
  [[nodiscard]] base::Result<> deleteMessage(const std::string& convID,
                                             std::uint64_t messageID) const override;

  // The entry, once the reply is found to echo the team, namespace and key asked for (an empty
  // team asks for the program's own, whatever its name). Fails without reading a reply over
  // kMaxStoreReply bytes.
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
  // Shared by copies of this client.
  std::shared_ptr<ApiRunner> chatApi_;
  std::shared_ptr<ApiRunner> kvstoreApi_;
};

}  // namespace keybase
