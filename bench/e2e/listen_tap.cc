#include "bench/e2e/listen_tap.h"

#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

namespace bench {

ListenTap::ListenTap(const Environment& env)
    : listener_({"keybase", "chat", "api-listen"}, env, "", "") {
  thread_ = std::thread([this] { read(); });
}

ListenTap::~ListenTap() {
  // The listener's end closes the pipe, which ends the reading thread.
  listener_.stop();
  thread_.join();
}

void ListenTap::read() {
  std::string pending;
  for (;;) {
    char buffer[65536];
    const ssize_t n = ::read(listener_.readFd(), buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR)) return;
    if (n < 0) continue;
    const Clock::time_point now = Clock::now();
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      const auto j =
          nlohmann::json::parse(pending.begin() + static_cast<std::ptrdiff_t>(start),
                                pending.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
      if (!j.is_object() || !j.contains("msg") || !j["msg"].is_object()) continue;
      const auto& msg = j["msg"];
      if (!msg.contains("id") || !msg["id"].is_number_unsigned() ||
          !msg.contains("conversation_id") || !msg["conversation_id"].is_string() ||
          !msg.contains("sender") || !msg["sender"].is_object() ||
          !msg["sender"].contains("username") || !msg["sender"]["username"].is_string()) {
        continue;
      }
      std::lock_guard lock(mutex_);
      bySender_[msg["sender"]["username"].get<std::string>()].push_back(
          {now, msg["conversation_id"].get<std::string>(), msg["id"].get<std::uint64_t>()});
      arrived_.notify_all();
    }
    pending.erase(0, start);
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
