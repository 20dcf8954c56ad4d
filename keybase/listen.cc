// ChatClient::listen: the chat listener, run again whenever it ends.
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>

#include "base/tasks.h"
#include "keybase/chat_client.h"
#include "keybase/internal/listen_backoff.h"
#include "keybase/internal/notification.h"
#include "os/child_process.h"
#include "os/error_text.h"
#include "os/line_reader.h"

namespace keybase {

namespace {

using Handler = std::function<void(ChatMessage)>;

// How long a listener whose output has ended may take to exit before it is killed.
constexpr auto kExitGrace = std::chrono::seconds(5);

// One run of the listener, until its output ends or a stop is requested. Gives how it ended.
std::string listenOnce(const std::vector<std::string>& argv,
                       const std::shared_ptr<const Handler>& handler, std::stop_token stop) {
  auto reader = os::ProcessLineReader::start(argv);
  if (!reader) return reader.error().message;
  // Declared after the reader, so it is gone before the reader is.
  std::stop_callback onStop(stop, [&reader] { reader->interrupt(); });
  while (auto line = reader->nextLine()) {
    auto message = parseNotification(*line);
    if (!message) continue;
    base::spawn(
        [handler, message = std::move(*message)]() mutable { (*handler)(std::move(message)); });
  }
  if (reader->interrupted()) return {};
  std::string how = os::commandLabel(argv) + " " + reader->finish(kExitGrace).describe();
  if (!reader->lastErrorLine().empty()) how += ": " + reader->lastErrorLine();
  return how;
}

}  // namespace

void ChatClient::listen(const std::function<void(ChatMessage)>& handler) const {
  // A token nobody can stop: listenUntil never returns.
  for (;;) listenUntil(handler, std::stop_token());
}

void ChatClient::listenUntil(std::function<void(ChatMessage)> handler, std::stop_token stop) const {
  const std::vector<std::string> argv{options_.program, "chat", "api-listen"};
  // Shared by every message task, which may outlive this call.
  const auto shared = std::make_shared<const Handler>(std::move(handler));
  ListenBackoff backoff(options_.listenRetryFirst, options_.listenRetryMax,
                        options_.listenHealthyRun);
  std::mutex mutex;
  std::condition_variable_any wakeUp;
  while (!stop.stop_requested()) {
    const auto started = std::chrono::steady_clock::now();
    const std::string how = listenOnce(argv, shared, stop);
    if (stop.stop_requested()) return;
    const auto wait = backoff.after(std::chrono::steady_clock::now() - started);
    const std::string notice = how + "; starting it again in " + os::durationText(wait);
    if (options_.onListenerEnd)
      options_.onListenerEnd(notice);
    else
      std::cerr << notice + "\n" << std::flush;
    std::unique_lock lock(mutex);
    wakeUp.wait_for(lock, stop, wait, [] { return false; });
  }
}

}  // namespace keybase
