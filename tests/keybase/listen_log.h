#pragma once
// What a chat client's listener hands over and how each of its runs ended, for the tests that
// listen: the fake program's and the simulator's.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "keybase/chat_client.h"

namespace keybase {

struct ListenLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ChatMessage> messages;
  std::vector<std::string> notices;

  template <class Pred>
  bool waitFor(Pred pred, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, pred);
  }
};

// Notes in `log` each notice the client gives when its listener ends.
inline void noteListenerEnds(ClientOptions& options, const std::shared_ptr<ListenLog>& log) {
  options.onListenerEnd = [log](std::string_view notice) {
    std::lock_guard lock(log->mutex);
    log->notices.emplace_back(notice);
    log->changed.notify_all();
  };
}

// Listens on a thread of its own, noting each message in `log`, until the thread is dropped.
inline std::jthread listenInto(const ChatClient& client, const std::shared_ptr<ListenLog>& log) {
  return std::jthread([&client, log](std::stop_token stop) {
    client.listenUntil(
        [log](ChatMessage message) {
          std::lock_guard lock(log->mutex);
          log->messages.push_back(std::move(message));
          log->changed.notify_all();
        },
        stop);
  });
}

}  // namespace keybase
