/*
 * Follows growing log files in several folders and gives each new line the time at which it was
 * noticed. A single thread sleeps in poll, then for each folder reads the cursor, the new message
 * lines and the new outbox lines, and finally marks the messages the cursor has passed. The
 * results go into the Folder records under mutex_, and the wait methods sleep on changed_ until
 * the entry they want is there. File positions and partial lines belong to the thread alone and
 * need no lock until it has been joined.
 */
#include "bench/e2e/log_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace bench {

namespace {

using Json = nlohmann::json;

// A missing key and a value of another type both give an empty string, so an odd log line cannot
// throw in the watching thread.
std::string stringField(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

LogWatch::LogWatch(std::vector<std::string> homes) : folders_(homes.size()) {
  // Non-blocking, because loop() reads until no event is left; a blocking descriptor would hang on
  // that last read.
  inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (inotify_ < 0 || wake_ < 0) throw std::runtime_error("inotify or eventfd failed");
  for (std::size_t i = 0; i < homes.size(); ++i) {
    folders_[i].messages.path = homes[i] + "/messages.jsonl";
    folders_[i].outbox.path = homes[i] + "/outbox.jsonl";
    folders_[i].statePath = homes[i] + "/state.json";
    // The folder, not the files: they appear only with the first message or send.
    if (::inotify_add_watch(inotify_, homes[i].c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO) < 0) {
      throw std::runtime_error("cannot watch " + homes[i]);
    }
  }
  // Started last: the thread uses the paths and descriptors without a lock, and folders_ is not
  // resized after this point.
  thread_ = std::thread([this] { loop(); });
}

LogWatch::~LogWatch() {
  // An eventfd takes an eight-byte integer; a non-zero one makes wake_ readable, which ends
  // loop(). The join must come before the descriptors are closed, since the thread still uses
  // them.
  const std::uint64_t one = 1;
  (void)::write(wake_, &one, sizeof one);
  thread_.join();
  for (Folder& f : folders_) {
    for (Tail* t : {&f.messages, &f.outbox}) {
      if (t->fd >= 0) ::close(t->fd);
    }
  }
  ::close(inotify_);
  ::close(wake_);
}

void LogWatch::loop() {
  for (;;) {
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
    // The time-out is a safety net for a lost event (a full inotify queue in a burst).
    const int ready = ::poll(fds, 2, 20);
    // One time for everything found in this pass, so lines that arrive together in a burst share
    // the same stamp.
    const Clock::time_point now = Clock::now();
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) return;
    char events[16384];
    // The events only serve as a wake-up and their content is dropped. Left unread, they would
    // make the next poll return at once.
    while (::read(inotify_, events, sizeof events) > 0) {
    }
    // Every folder's files are checked on every wake-up: a few cheap reads that find nothing.
    // The cursor is read before the messages: a line it covers was written before it moved, so
    // the line is known by the time the cursor is applied.
    for (Folder& f : folders_) {
      const std::uint64_t cursor = readCursor(f.statePath);
      readNew(f, f.messages, false, now);
      readNew(f, f.outbox, true, now);
      markClaimed(f, cursor, now);
    }
  }
}

// Returns 0 when the state file is absent, is caught half written or holds no cursor. That claims
// nothing, as each recorded line end is at least 1; the next pass simply tries again.
std::uint64_t LogWatch::readCursor(const std::string& statePath) {
  std::ifstream in(statePath);
  std::stringstream text;
  text << in.rdbuf();
  const Json j = Json::parse(text.str(), nullptr, false);
  if (!j.is_object() || !j.contains("listenCursor") || !j["listenCursor"].is_number_unsigned()) {
    return 0;
  }
  return j["listenCursor"].get<std::uint64_t>();
}

void LogWatch::markClaimed(Folder& folder, std::uint64_t cursor, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  bool any = false;
  // Line ends grow with the file, so the scan can stop at the first one beyond the cursor and
  // resume there later. With ends 120, 250 and 400 and a cursor of 250, the first two are claimed
  // and unclaimed becomes 2.
  while (folder.unclaimed < folder.lineEnds.size() &&
         folder.lineEnds[folder.unclaimed].first <= cursor) {
    folder.claimed.emplace(folder.lineEnds[folder.unclaimed++].second, now);
    any = true;
  }
  if (any) changed_.notify_all();
}

void LogWatch::readNew(Folder& folder, Tail& tail, bool isOutbox, Clock::time_point now) {
  // The file may not exist yet; the descriptor then stays at -1 and the next pass tries to open it
  // again.
  if (tail.fd < 0) {
    tail.fd = ::open(tail.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (tail.fd < 0) return;
  }
  // Puts the unfinished line of the last pass in front of the new bytes, so a line written in two
  // parts is parsed once, as a whole.
  std::string text = std::move(tail.partial);
  for (;;) {
    char buffer[65536];
    const ssize_t n = ::pread(tail.fd, buffer, sizeof buffer, static_cast<off_t>(tail.offset));
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    tail.offset += static_cast<std::uint64_t>(n);
  }
  // Bytes after the last newline are a line still being written; they wait in partial, and offset
  // already counts them.
  const std::size_t whole = text.rfind('\n');
  if (whole == std::string::npos) {
    tail.partial = std::move(text);
    return;
  }
  tail.partial = text.substr(whole + 1);
  // The file offset where `text` starts.
  const std::uint64_t base = tail.offset - text.size();
  std::size_t start = 0;
  std::lock_guard lock(mutex_);
  while (start <= whole) {
    const std::size_t end = text.find('\n', start);
    const Json j = Json::parse(text.begin() + static_cast<std::ptrdiff_t>(start),
                               text.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
    // Moved on before any check can skip the line, so an unusable line cannot stall the loop.
    start = end + 1;
    // For example, offset 300 with 100 bytes of text gives base 200; a newline at index 39 makes
    // start 40 and the line end 240. This is the unit the cursor is compared in.
    const std::uint64_t lineEnd = base + start;
    if (!j.is_object()) continue;
    if (isOutbox) {
      folder.sent.push_back({now, stringField(j, "conversation_id"), stringField(j, "body")});
      continue;
    }
    const auto msg = j.find("msg");
    if (msg == j.end() || !msg->is_object()) continue;
    const auto id = msg->find("id");
    if (id == msg->end() || !id->is_number_unsigned()) continue;
    Key key{stringField(*msg, "conversation_id"), id->get<std::uint64_t>()};
    // The key is copied here because the next statement moves it away.
    folder.lineEnds.emplace_back(lineEnd, key);
    // emplace leaves an existing entry alone, so a repeated id keeps its first time.
    folder.posted.emplace(std::move(key), now);
  }
  changed_.notify_all();
}

std::optional<Clock::time_point> LogWatch::waitMessage(std::size_t home, const std::string& conv,
                                                       std::uint64_t id,
                                                       std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const auto& posted = folders_[home].posted;
  const auto key = std::pair{conv, id};
  // The condition is checked before sleeping, so a message noticed before this call is returned at
  // once.
  if (!changed_.wait_for(lock, timeout, [&] { return posted.contains(key); })) return std::nullopt;
  return posted.at(key);
}

std::optional<Clock::time_point> LogWatch::waitClaimed(std::size_t home, const std::string& conv,
                                                       std::uint64_t id,
                                                       std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const auto& claimed = folders_[home].claimed;
  const auto key = std::pair{conv, id};
  if (!changed_.wait_for(lock, timeout, [&] { return claimed.contains(key); })) return std::nullopt;
  return claimed.at(key);
}

std::optional<OutboxEntry> LogWatch::waitOutbox(std::size_t home, std::size_t count,
                                                std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const auto& sent = folders_[home].sent;
  // Entry 3 needs a size of 3 and sits at index 2; count must therefore be at least 1.
  if (!changed_.wait_for(lock, timeout, [&] { return sent.size() >= count; })) return std::nullopt;
  return sent[count - 1];
}

std::size_t LogWatch::outboxSize(std::size_t home) {
  std::lock_guard lock(mutex_);
  return folders_[home].sent.size();
}

// Returns copies made under the lock, because the watching thread may reallocate the list as soon
// as it is released.
std::vector<OutboxEntry> LogWatch::outboxFrom(std::size_t home, std::size_t first) {
  std::lock_guard lock(mutex_);
  const auto& sent = folders_[home].sent;
  if (first >= sent.size()) return {};
  return {sent.begin() + static_cast<std::ptrdiff_t>(first), sent.end()};
}

}  // namespace bench
