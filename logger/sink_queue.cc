#include "logger/sink_queue.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace logger {

namespace {

// Nothing may end the worker: what a sink could not take is lost, the lines after it are not.
// A sink has nowhere to report its own fault to.
template <class F>
void guarded(F&& f) noexcept {
  try {
    std::forward<F>(f)();
  } catch (...) {  // NOLINT(bugprone-empty-catch)
  }
}

}  // namespace

SinkQueue::SinkQueue(std::unique_ptr<Sink> sink, std::size_t capacity, WhenFull whenFull,
                     DropReport onDropped)
    : sink_(std::move(sink)),
      capacity_(std::max<std::size_t>(capacity, 1)),
      whenFull_(whenFull),
      onDropped_(std::move(onDropped)),
      worker_([this] { run(); }) {}

SinkQueue::~SinkQueue() {
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  work_.notify_one();
  worker_.join();
}

void SinkQueue::push(Line line) {
  std::unique_lock lock(mutex_);
  if (waiting_.size() >= capacity_) {
    if (whenFull_ == WhenFull::DropOldest) {
      waiting_.pop_front();
      ++finished_;
      ++droppedUntold_;
      ++droppedInAll_;
    } else {
      ++waitingForRoom_;
      room_.wait(lock, [&] { return waiting_.size() < capacity_; });
      --waitingForRoom_;
    }
  }
  // The worker sleeps only on an empty queue, so only the line that ends one need wake it.
  const bool wakeWorker = waiting_.empty();
  waiting_.push_back(std::move(line));
  ++pushed_;
  lock.unlock();
  if (wakeWorker) work_.notify_one();
}

void SinkQueue::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t upTo = pushed_;
  progress_.wait(lock, [&] { return finished_ >= upTo; });
}

std::size_t SinkQueue::dropped() const {
  const std::lock_guard lock(mutex_);
  return droppedInAll_;
}

std::size_t SinkQueue::waitingForRoom() const {
  const std::lock_guard lock(mutex_);
  return waitingForRoom_;
}

void SinkQueue::run() {
  std::vector<Line> batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return !waiting_.empty() || ending_; });
    if (waiting_.empty()) return;  // told to end, and every line is written
    // Everything that waits goes in one batch, which frees the whole queue at once.
    batch.assign(std::make_move_iterator(waiting_.begin()),
                 std::make_move_iterator(waiting_.end()));
    waiting_.clear();
    const std::size_t dropped = std::exchange(droppedUntold_, 0);
    const bool someoneWaits = waitingForRoom_ > 0;
    lock.unlock();
    if (someoneWaits) room_.notify_all();
    if (dropped > 0 && onDropped_) guarded([&] { onDropped_(dropped); });
    guarded([&] { sink_->write(batch); });
    const std::size_t written = batch.size();
    batch.clear();
    lock.lock();
    finished_ += written;
    progress_.notify_all();
  }
}

}  // namespace logger
