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

std::chrono::nanoseconds cpuOf(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

clockid_t clockOf(std::thread& thread) {
  clockid_t clock{};
  if (::pthread_getcpuclockid(thread.native_handle(), &clock) != 0) {
    throw std::runtime_error("no CPU clock for a thread of the floor's listener");
  }
  return clock;
}

}  // namespace

ListenTap::ListenTap(const os::Environment& env, std::string replier)
    : replier_(std::move(replier)), listener_(startListener(env)) {
  handOff_ = std::thread([this] { takeHandedOff(); });
  reader_ = std::thread([this] { read(); });
  try {
    readerClock_ = clockOf(reader_);
    handOffClock_ = clockOf(handOff_);
  } catch (...) {
    stop();
    throw;
  }
}

ListenTap::~ListenTap() {
  stop();
}

void ListenTap::stop() {
  // Ends the reading thread's wait; the listener is killed as the reader goes.
  listener_.interrupt();
  if (reader_.joinable()) reader_.join();
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  handed_.notify_one();
  if (handOff_.joinable()) handOff_.join();
}

std::chrono::nanoseconds ListenTap::readerCpu() const {
  return cpuOf(readerClock_);
}

std::chrono::nanoseconds ListenTap::handOffCpu() const {
  return cpuOf(handOffClock_);
}

void ListenTap::read() {
  while (auto line = listener_.nextLine()) {
    const Clock::time_point now = Clock::now();
    auto message = keybase::parseNotification(*line);
    if (!message || message->Id == 0 || message->ConvID.empty()) continue;
    Arrival arrival{std::move(message->Sender.Username),
                    {now, std::move(message->ConvID), message->Id}};
    std::lock_guard lock(mutex_);
    if (arrival.sender == replier_) {
      handedOff_.push_back(std::move(arrival));
      handed_.notify_one();
    } else {
      record(std::move(arrival));
    }
  }
}

void ListenTap::takeHandedOff() {
  std::unique_lock lock(mutex_);
  for (;;) {
    handed_.wait(lock, [&] { return ending_ || !handedOff_.empty(); });
    if (handedOff_.empty()) return;
    for (Arrival& arrival : handedOff_) record(std::move(arrival));
    handedOff_.clear();
  }
}

void ListenTap::record(Arrival arrival) {
  bySender_[arrival.sender].push_back(std::move(arrival.line));
  arrived_.notify_all();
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
