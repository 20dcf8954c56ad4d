/*
 * Runs the api-listen process and sorts its notifications into one list per sender, which waitFrom
 * reads by index. The reading thread records other senders' lines itself and passes the replier's
 * to one of two taker threads, which record them. The lists, the idle stack and the two end flags
 * are shared under mutex_. close() ends only the waits in waitFrom, while stop() ends the threads.
 */
#include "bench/e2e/listen_tap.h"

#include <pthread.h>

#include <stdexcept>

#include "bench/e2e/cpu_time.h"
#include "keybase/internal/notification.h"

namespace bench {

namespace {

os::ProcessLineReader startListener(const os::Environment& env) {
  auto reader = os::ProcessLineReader::start({"keybase", "chat", "api-listen"}, &env);
  if (!reader) throw std::runtime_error(reader.error().message);
  return std::move(*reader);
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
  for (Taker& t : takers_) t.thread = std::thread([this, &t] { take(t); });
  reader_ = std::thread([this] { read(); });
  // A constructor that throws gets no destructor call, and a std::thread destroyed while joinable
  // ends the program, so the threads are joined here first.
  try {
    readerClock_ = clockOf(reader_);
    for (Taker& t : takers_) t.clock = clockOf(t.thread);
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
  // The reader goes first: once it is joined no line can be handed over any more, and the takers,
  // which look at their lines before ending_, record what is left before they return.
  if (reader_.joinable()) reader_.join();
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  for (Taker& t : takers_) {
    t.wake.notify_one();
    if (t.thread.joinable()) t.thread.join();
  }
}

std::chrono::nanoseconds ListenTap::readerCpu() const {
  return cpuTime(readerClock_);
}

std::chrono::nanoseconds ListenTap::handOffCpu() const {
  std::chrono::nanoseconds sum{0};
  for (const Taker& t : takers_) sum += cpuTime(t.clock);
  return sum;
}

void ListenTap::read() {
  while (auto line = listener_.nextLine()) {
    // Taken before parsing, so the parser's time does not shift the arrival.
    const Clock::time_point now = Clock::now();
    auto message = keybase::parseNotification(*line);
    if (!message || message->Id == 0 || message->ConvID.empty()) continue;
    std::string body = message->Content.Text ? std::move(message->Content.Text->Body) : "";
    Arrival arrival{std::move(message->Sender.Username),
                    {now, std::move(message->ConvID), message->Id, std::move(body)}};
    Taker* woken = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (arrival.sender == replier_) {
        woken = handOff(std::move(arrival));
      } else {
        record(std::move(arrival));
      }
    }
    if (woken) woken->wake.notify_one();
  }
}

ListenTap::Taker* ListenTap::handOff(Arrival arrival) {
  if (!idle_.empty()) {
    Taker* t = idle_.back();
    idle_.pop_back();
    t->lines.push_back(std::move(arrival));
    return t;
  }
  // Both are at it: the one with less to do takes it next, unwoken.
  Taker& busy = takers_[0].lines.size() <= takers_[1].lines.size() ? takers_[0] : takers_[1];
  // No wake is needed, as a taker checks its lines under mutex_ before it waits again. With one
  // line queued at takers_[0] and none at takers_[1], the second gets it; a tie goes to the first.
  busy.lines.push_back(std::move(arrival));
  return nullptr;
}

void ListenTap::take(Taker& self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!self.lines.empty()) {
      std::vector<Arrival> lines = std::move(self.lines);
      self.lines.clear();
      for (Arrival& arrival : lines) record(std::move(arrival));
      continue;
    }
    if (ending_) return;
    idle_.push_back(&self);
    self.wake.wait(lock, [&] { return ending_ || !self.lines.empty(); });
    // handOff has already removed a taker it gave a line to; this matters when ending_ wakes one
    // that is still listed.
    std::erase(idle_, &self);
  }
}

void ListenTap::record(Arrival arrival) {
  bySender_[arrival.sender].push_back(std::move(arrival.line));
  arrived_[arrival.sender].notify_all();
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
  if (!arrived_[sender].wait_for(lock, timeout, [&] { return closed_ || lines.size() > index; }) ||
      lines.size() <= index)
    return std::nullopt;
  // A line already there is returned even after close(), since the size is checked again. Index 2
  // needs three lines from the sender.
  return lines[index];
}

void ListenTap::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& [sender, arrived] : arrived_) arrived.notify_all();
  }
}

}  // namespace bench
