#include "bench/e2e/listen_tap.h"

#include <pthread.h>

#include <stdexcept>

#include "keybase/internal/notification.h"

namespace bench {

namespace {

os::ProcessLineReader startListener(const os::Environment& env) {
  auto reader = os::ProcessLineReader::start({"keybase", "chat", "api-listen"}, &env);
  if (!reader) throw std::runtime_error(reader.error().message);
  return std::move(*reader);
}

}  // namespace

ListenTap::ListenTap(const os::Environment& env) : listener_(startListener(env)) {
  thread_ = std::thread([this] { read(); });
  if (::pthread_getcpuclockid(thread_.native_handle(), &clock_) != 0) {
    listener_.interrupt();
    thread_.join();
    throw std::runtime_error("no CPU clock for the listener's thread");
  }
}

std::chrono::nanoseconds ListenTap::cpuTime() const {
  timespec t{};
  ::clock_gettime(clock_, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

ListenTap::~ListenTap() {
  // Ends the reading thread's wait; the listener is killed as the reader goes.
  listener_.interrupt();
  thread_.join();
}

void ListenTap::read() {
  while (auto line = listener_.nextLine()) {
    const Clock::time_point now = Clock::now();
    auto message = keybase::parseNotification(*line);
    if (!message || message->Id == 0 || message->ConvID.empty()) continue;
    std::lock_guard lock(mutex_);
    bySender_[message->Sender.Username].push_back(
        {now, std::move(message->ConvID), message->Id});
    arrived_.notify_all();
  }
}

std::size_t ListenTap::countFrom(const std::string& sender) {
  std::lock_guard lock(mutex_);
  const auto it = bySender_.find(sender);
  return it == bySender_.end() ? 0 : it->second.size();
}

std::optional<ListenTap::Line> ListenTap::waitFrom(const std::string& sender, std::size_t index,
                                                   std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  auto& lines = bySender_[sender];
  if (!arrived_.wait_for(lock, timeout, [&] { return lines.size() > index; })) return std::nullopt;
  return lines[index];
}

}  // namespace bench
