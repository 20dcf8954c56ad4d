#pragma once
// The simulator's state folder ($KEYBASE_SIM_HOME): file names, the lock that serialises every
// read-modify-write, atomic replacement of JSON files and appends to the line logs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace sim {

// Files inside the state folder.
namespace files {
inline constexpr std::string_view kLock = "lock";
inline constexpr std::string_view kState = "state.json";  // account, conversations, faults
inline constexpr std::string_view kKv = "kv.json";        // the key-value store
inline constexpr std::string_view kAdverts = "adverts.json";
inline constexpr std::string_view kMessages = "messages.jsonl";  // every message, in post order
inline constexpr std::string_view kOutbox = "outbox.jsonl";      // what the bot did
inline constexpr std::string_view kInvocations = "invocations.jsonl";
inline constexpr std::string_view kRequests = "requests.jsonl";
}  // namespace files

class Home {
 public:
  explicit Home(std::filesystem::path dir) : dir_(std::move(dir)) {}
  // The folder named by KEYBASE_SIM_HOME; an error when the variable is unset or empty.
  static base::Result<Home> fromEnvironment();

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path file(std::string_view name) const { return dir_ / name; }

 private:
  std::filesystem::path dir_;
};

// An exclusive flock on the folder's lock file, held for one read-modify-write.
class HomeLock {
 public:
  static base::Result<HomeLock> acquire(const Home& home);
  HomeLock(HomeLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  HomeLock& operator=(HomeLock&&) = delete;
  HomeLock(const HomeLock&) = delete;
  ~HomeLock();

 private:
  explicit HomeLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The whole file, or nullopt when it does not exist.
base::Result<std::optional<std::string>> readFile(const std::filesystem::path& path);
// Reads from byte offset `from` to the end (empty when the file is missing or shorter).
base::Result<std::string> readFileFrom(const std::filesystem::path& path, std::uint64_t from);
// Writes a temporary file beside `path` and renames it over `path`: readers never see half a file.
// Callers hold the HomeLock, so one temporary name suffices.
base::Result<> writeFileAtomically(const std::filesystem::path& path, std::string_view text);
// Appends `line` plus a newline in one write, so a reader sees whole lines or nothing of one.
base::Result<> appendLine(const std::filesystem::path& path, std::string_view line);

}  // namespace sim
