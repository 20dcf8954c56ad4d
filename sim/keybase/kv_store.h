#pragma once
// The team key-value store (kv.json) with the service's per-entry revision rules: revisions
// count from 1 per entry, a write or delete must take exactly the next revision, a delete uses a
// revision up, and a deleted entry keeps its revision with no value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sim/keybase/go_json.h"
#include "sim/keybase/home.h"

namespace sim {

inline constexpr std::int64_t kWrongRevision = 2760;  // SCTeamStorageWrongRevision
inline constexpr std::int64_t kNotFound = 2762;       // SCTeamStorageNotFound
inline constexpr std::int64_t kTeamReadError = 2623;  // SCTeamReadError

// A service error: the message already ends in " (error <code>)".
struct KvError {
  std::int64_t code = 0;
  std::string message;
};

struct KvEntry {
  std::optional<std::string> value;  // nullopt: never written or deleted
  std::int64_t revision = 0;
};

struct KvListedEntry {
  std::string team;  // canonical team name
  std::string nameSpace;
  std::string key;
  KvEntry entry;
};

class KvStore {
 public:
  // An empty store when kv.json does not exist yet.
  static base::Result<KvStore> load(const Home& home);
  base::Result<> save(const Home& home) const;

  KvEntry get(std::string_view team, std::string_view nameSpace, std::string_view key) const;
  // revision 0 writes the next revision; otherwise it must be exactly the next one.
  std::expected<std::int64_t, KvError> put(std::string_view team, std::string_view nameSpace,
                                           std::string_view key, std::string_view value,
                                           std::int64_t revision);
  std::expected<std::int64_t, KvError> del(std::string_view team, std::string_view nameSpace,
                                           std::string_view key, std::int64_t revision);
  // Namespaces holding at least one live entry, sorted.
  std::vector<std::string> namespaces(std::string_view team) const;
  // Live entries of a namespace, sorted by key.
  std::vector<KvListedEntry> entries(std::string_view team, std::string_view nameSpace) const;
  // Every entry of every team, deleted ones too, for the control interface.
  std::vector<KvListedEntry> all() const;

 private:
  const Json* find(std::string_view team, std::string_view nameSpace, std::string_view key) const;
  Json& slotForWrite(std::string_view team, std::string_view nameSpace, std::string_view key);

  Json data_ = Json::object();  // team → namespace → key → {"value", "revision"}
};

}  // namespace sim
