#include "bench/e2e/listen_tap.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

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
}

ListenTap::~ListenTap() {
  // Ends the reading thread's wait; the listener is killed as the reader goes.
  listener_.interrupt();
  thread_.join();
}

void ListenTap::read() {
  while (auto line = listener_.nextLine()) {
    const Clock::time_point now = Clock::now();
    const auto j = nlohmann::json::parse(*line, nullptr, false);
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
