#pragma once
// A sink behind a bounded queue with a worker thread of its own, as an asynchronous logger puts
// each of its sinks: the caller hands a line over and goes on, the worker writes what waits.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "logger/sink.h"

namespace logger {

class SinkQueue {
 public:
  // What push does when the queue holds `capacity` lines already.
  enum class WhenFull {
    Wait,        // the caller waits for room: no line is ever dropped
    DropOldest,  // the oldest waiting line makes room, and is counted
  };
  // Told by the worker, before it writes the lines that came after them, how many lines were
  // dropped since it was last told.
  using DropReport = std::function<void(std::size_t dropped)>;

  SinkQueue(std::unique_ptr<Sink> sink, std::size_t capacity, WhenFull whenFull,
            DropReport onDropped = {});
  // Writes every line still waiting, then ends the worker.
  ~SinkQueue();
  SinkQueue(const SinkQueue&) = delete;
  SinkQueue& operator=(const SinkQueue&) = delete;

  void push(Line line);
  // Returns once every line pushed before the call has been written or dropped.
  void flush();

  std::size_t dropped() const;  // in all
  // Callers waiting for room in a full queue that never drops; a stalled sink shows here.
  std::size_t waitingForRoom() const;

 private:
  void run();

  const std::unique_ptr<Sink> sink_;
  const std::size_t capacity_;
  const WhenFull whenFull_;
  const DropReport onDropped_;

  mutable std::mutex mutex_;
  std::condition_variable work_;      // a line waits, or the queue is told to end
  std::condition_variable room_;      // the worker took lines out
  std::condition_variable progress_;  // the worker finished lines
  std::deque<Line> waiting_;
  std::uint64_t pushed_ = 0;    // lines ever pushed
  std::uint64_t finished_ = 0;  // of those, written or dropped
  std::size_t droppedUntold_ = 0;
  std::size_t droppedInAll_ = 0;
  std::size_t waitingForRoom_ = 0;
  bool ending_ = false;

  std::thread worker_;  // last: it starts once everything above is made
};

}  // namespace logger
