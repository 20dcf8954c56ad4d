// A sink's queue: what a full queue does with each policy, the order of lines, and the worker
// that outlives a sink's fault and writes what waits before it ends.
#include "logger/sink_queue.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using logger::SinkQueue;

// What the sink and the drop report saw, one event each: "write 1 2" for a batch, "dropped 2".
// While the sink is held, a write waits.
struct Record {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> events;
  int entered = 0;
  bool held = false;
  bool throwOnce = false;

  void add(std::string event) {
    std::lock_guard lock(mu);
    events.push_back(std::move(event));
  }
  void release() {
    std::lock_guard lock(mu);
    held = false;
    changed.notify_all();
  }
  void waitEntered(int n) {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return entered >= n; });
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mu);
    return events;
  }
};

class RecordingSink final : public logger::Sink {
 public:
  explicit RecordingSink(Record& r) : r_(r) {}
  void write(std::span<const logger::Line> lines) override {
    std::string event = "write";
    for (const logger::Line& l : lines) event += " " + l.logMsg.Msg;
    std::unique_lock lock(r_.mu);
    ++r_.entered;
    r_.changed.notify_all();
    r_.changed.wait(lock, [&] { return !r_.held; });
    r_.events.push_back(event);
    if (std::exchange(r_.throwOnce, false)) throw std::runtime_error("sink fault");
  }

 private:
  Record& r_;
};

logger::Line line(const std::string& text) {
  return {{logger::Debug, text}, base::WallTime::now()};
}

std::unique_ptr<SinkQueue> queue(Record& r, std::size_t capacity, SinkQueue::WhenFull whenFull) {
  return std::make_unique<SinkQueue>(
      std::make_unique<RecordingSink>(r), capacity, whenFull,
      [&r](std::size_t n) { r.add("dropped " + std::to_string(n)); });
}

// A queue of two lines whose held sink is writing "1": the queue behind it is empty.
std::unique_ptr<SinkQueue> busyQueue(Record& r, SinkQueue::WhenFull whenFull) {
  r.held = true;
  auto q = queue(r, 2, whenFull);
  q->push(line("1"));
  r.waitEntered(1);
  return q;
}

TEST(SinkQueue, AFullQueueThatNeverDropsMakesTheCallerWait) {
  Record r;
  auto q = busyQueue(r, SinkQueue::WhenFull::Wait);
  q->push(line("2"));
  q->push(line("3"));  // full
  std::atomic<bool> returned = false;
  std::thread caller([&] {
    q->push(line("4"));
    returned = true;
  });
  while (q->waitingForRoom() == 0) std::this_thread::yield();
  EXPECT_FALSE(returned);
  r.release();
  caller.join();
  q->flush();
  EXPECT_EQ(r.taken(), (std::vector<std::string>{"write 1", "write 2 3", "write 4"}));
  EXPECT_EQ(q->dropped(), 0u);
}

TEST(SinkQueue, AFullQueueThatDropsLosesItsOldestLinesAndSaysHowManyBeforeTheNext) {
  Record r;
  auto q = busyQueue(r, SinkQueue::WhenFull::DropOldest);
  for (const char* text : {"2", "3", "4", "5"}) q->push(line(text));  // returns at once
  EXPECT_EQ(q->dropped(), 2u);
  r.release();
  q->flush();
  EXPECT_EQ(r.taken(), (std::vector<std::string>{"write 1", "dropped 2", "write 4 5"}));
  // Told once: lines written afterwards bring no second report.
  q->push(line("6"));
  q->flush();
  EXPECT_EQ(r.taken().back(), "write 6");
  EXPECT_EQ(q->dropped(), 2u);
}

TEST(SinkQueue, TheWorkerOutlivesASinkFaultAndWritesWhatWaitsBeforeItEnds) {
  Record r;
  r.throwOnce = true;
  auto q = queue(r, 4, SinkQueue::WhenFull::Wait);
  q->push(line("1"));
  q->flush();
  for (int i = 2; i <= 100; ++i) q->push(line(std::to_string(i)));
  q.reset();  // no flush: the end itself writes what waits
  std::string written;
  for (const std::string& e : r.taken()) written += e.substr(std::string("write").size());
  std::string expected;
  for (int i = 1; i <= 100; ++i) expected += " " + std::to_string(i);
  EXPECT_EQ(written, expected);
}

}  // namespace
