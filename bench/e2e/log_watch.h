#pragma once
// Notes the moment each line appears in the Keybase simulator's append-only logs of one or more
// state folders: messages.jsonl (every message posted, the bot's own included) and outbox.jsonl
// (every send the bot, or the floor, made), and the listener's delivery cursor in state.json, which
// says when a listener claimed a message to print it. One thread woken by inotify reads them, so
// the bot's side and the floor's side are timed by the same observer.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

struct OutboxEntry {
  Clock::time_point at;
  std::string conv;
  std::string body;
};

class LogWatch {
 public:
  explicit LogWatch(std::vector<std::string> homes);
  ~LogWatch();
  LogWatch(const LogWatch&) = delete;
  LogWatch& operator=(const LogWatch&) = delete;

  // When message `id` of conversation `conv` was posted in state folder `home` (an index into
  // the folders given); nothing on time-out.
  std::optional<Clock::time_point> waitMessage(std::size_t home, const std::string& conv,
                                               std::uint64_t id, std::chrono::milliseconds timeout);
  // When a listener of the folder claimed that message for printing (its notification line is
  // written right after); nothing on time-out.
  std::optional<Clock::time_point> waitClaimed(std::size_t home, const std::string& conv,
                                               std::uint64_t id, std::chrono::milliseconds timeout);
  // Entry number `count` (from 1) of the folder's outbox once it is there; nothing on time-out.
  std::optional<OutboxEntry> waitOutbox(std::size_t home, std::size_t count,
                                        std::chrono::milliseconds timeout);
  std::size_t outboxSize(std::size_t home);
  std::vector<OutboxEntry> outboxFrom(std::size_t home, std::size_t first);

 private:
  struct Tail {
    std::string path;
    int fd = -1;
    std::uint64_t offset = 0;
    std::string partial;
  };
  using Key = std::pair<std::string, std::uint64_t>;
  struct Folder {
    Tail messages;
    Tail outbox;
    std::string statePath;
    std::map<Key, Clock::time_point> posted;
    std::map<Key, Clock::time_point> claimed;
    std::vector<std::pair<std::uint64_t, Key>> lineEnds;  // offset after each message line
    std::size_t unclaimed = 0;                            // first entry of lineEnds not claimed
    std::vector<OutboxEntry> sent;
  };

  void loop();
  void readNew(Folder& folder, Tail& tail, bool isOutbox, Clock::time_point now);
  static std::uint64_t readCursor(const std::string& statePath);
  void markClaimed(Folder& folder, std::uint64_t cursor, Clock::time_point now);

  std::vector<Folder> folders_;
  int inotify_ = -1;
  int wake_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

}  // namespace bench
