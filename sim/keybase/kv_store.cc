/*
 * Holds the key-value store as one nested JSON tree and applies the revision rules to it. load
 * reads the whole file, the other methods work on that copy in memory, and nothing reaches the
 * disk until save writes the whole tree back. A writer must therefore hold the HomeLock from load
 * to save, or it would overwrite what another process stored in between. Lookups and writes both
 * pass the team through canonicalTeamName, so they meet at the same slot.
 */
#include "sim/keybase/kv_store.h"

#include <algorithm>

#include "sim/keybase/channel.h"

namespace sim {
namespace {

// Tolerates anything: a null pointer, a non-object or a field of the wrong type leaves the
// defaults, no value and revision 0. A deleted entry also has no value, but keeps its revision
// above 0.
KvEntry entryFrom(const Json* stored) {
  KvEntry entry;
  if (stored == nullptr || !stored->is_object()) return entry;
  if (auto value = stored->find("value"); value != stored->end() && value->is_string()) {
    entry.value = value->get<std::string>();
  }
  if (auto revision = stored->find("revision");
      revision != stored->end() && revision->is_number_integer()) {
    entry.revision = revision->get<std::int64_t>();
  }
  return entry;
}

std::string withCode(const std::string& text, std::int64_t code) {
  return text + " (error " + std::to_string(code) + ")";
}

// Returns nullopt when the write may go ahead. With current at 3, revisions 0 and 4 pass, 2 and 3
// "already exist", and 5 is told that 4 was expected.
std::optional<KvError> revisionError(std::int64_t current, std::int64_t revision) {
  if (revision == 0 || revision == current + 1) return std::nullopt;
  if (revision <= current) {
    return KvError{kWrongRevision, withCode("revision " + std::to_string(revision) +
                                                " already exists for this entry",
                                            kWrongRevision)};
  }
  return KvError{kWrongRevision, withCode("expected revision " + std::to_string(current + 1) +
                                              " but got " + std::to_string(revision),
                                          kWrongRevision)};
}

}  // namespace

base::Result<KvStore> KvStore::load(const Home& home) {
  auto file = readFile(home.file(files::kKv));
  if (!file) return std::unexpected(file.error());
  KvStore store;
  // The outer result has been checked for read errors; this inner optional is empty when there is
  // no file.
  if (!*file) return store;
  auto parsed = parseJson(**file);
  // Damage is an error rather than an empty store, because the next save would then wipe out the
  // old contents.
  if (!parsed || !parsed->is_object()) {
    return base::fail("damaged key-value store in " + home.file(files::kKv).string());
  }
  store.data_ = std::move(*parsed);
  return store;
}

base::Result<> KvStore::save(const Home& home) const {
  return writeFileAtomically(home.file(files::kKv), dumpCompact(data_));
}

const Json* KvStore::find(std::string_view team, std::string_view nameSpace,
                          std::string_view key) const {
  auto t = data_.find(canonicalTeamName(team));
  if (t == data_.end() || !t->is_object()) return nullptr;
  auto n = t->find(std::string(nameSpace));
  if (n == t->end() || !n->is_object()) return nullptr;
  auto k = n->find(std::string(key));
  // Points into data_, so it holds only until the tree is next changed.
  return k == n->end() ? nullptr : &*k;
}

Json& KvStore::slotForWrite(std::string_view team, std::string_view nameSpace,
                            std::string_view key) {
  // operator[] creates each missing level on the way. Call this only after a write has been
  // accepted, or a refused one would leave empty teams and namespaces behind.
  Json& entry = data_[canonicalTeamName(team)][std::string(nameSpace)][std::string(key)];
  if (!entry.is_object()) entry = Json{{"value", nullptr}, {"revision", 0}};
  return entry;
}

KvEntry KvStore::get(std::string_view team, std::string_view nameSpace,
                     std::string_view key) const {
  return entryFrom(find(team, nameSpace, key));
}

std::expected<std::int64_t, KvError> KvStore::put(std::string_view team, std::string_view nameSpace,
                                                  std::string_view key, std::string_view value,
                                                  std::int64_t revision) {
  // An entry never written reads as revision 0, so its first put stores revision 1.
  std::int64_t current = get(team, nameSpace, key).revision;
  if (auto error = revisionError(current, revision)) return std::unexpected(*error);
  Json& entry = slotForWrite(team, nameSpace, key);
  entry["value"] = value;
  // Counts on from `current` and not from the argument, which may be 0.
  entry["revision"] = current + 1;
  return current + 1;
}

std::expected<std::int64_t, KvError> KvStore::del(std::string_view team, std::string_view nameSpace,
                                                  std::string_view key, std::int64_t revision) {
  KvEntry existing = get(team, nameSpace, key);
  // Comes before the revision check, so deleting a missing or already deleted entry is "not found"
  // whatever revision was given.
  if (!existing.value) {
    return std::unexpected(KvError{kNotFound, withCode("team storage entry not found", kNotFound)});
  }
  if (auto error = revisionError(existing.revision, revision)) return std::unexpected(*error);
  Json& entry = slotForWrite(team, nameSpace, key);
  // The slot stays in the tree to carry the count on: put gives 1, del gives 2, and the next put
  // gives 3.
  entry["value"] = nullptr;
  entry["revision"] = existing.revision + 1;
  return existing.revision + 1;
}

std::vector<std::string> KvStore::namespaces(std::string_view team) const {
  std::vector<std::string> out;
  auto t = data_.find(canonicalTeamName(team));
  if (t == data_.end() || !t->is_object()) return out;
  for (auto n = t->begin(); n != t->end(); ++n) {
    if (!n->is_object()) continue;
    // One entry with a value is enough; a namespace whose entries are all deleted is left out.
    bool live = std::any_of(n->begin(), n->end(), [](const Json& stored) {
      return entryFrom(&stored).value.has_value();
    });
    if (live) out.push_back(n.key());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<KvListedEntry> KvStore::entries(std::string_view team,
                                            std::string_view nameSpace) const {
  std::vector<KvListedEntry> out;
  // all() returns a fresh vector, so its items can be moved out. Its order by team, namespace and
  // key survives the filter, which leaves the result sorted by key.
  for (KvListedEntry& item : all()) {
    if (item.team == canonicalTeamName(team) && item.nameSpace == nameSpace && item.entry.value) {
      out.push_back(std::move(item));
    }
  }
  return out;
}

std::vector<KvListedEntry> KvStore::all() const {
  std::vector<KvListedEntry> out;
  for (auto t = data_.begin(); t != data_.end(); ++t) {
    if (!t->is_object()) continue;
    for (auto n = t->begin(); n != t->end(); ++n) {
      if (!n->is_object()) continue;
      for (auto k = n->begin(); k != n->end(); ++k) {
        out.push_back(KvListedEntry{t.key(), n.key(), k.key(), entryFrom(&*k)});
      }
    }
  }
  // The tree keeps insertion order, so the listing has to be sorted here.
  std::sort(out.begin(), out.end(), [](const KvListedEntry& a, const KvListedEntry& b) {
    return std::tie(a.team, a.nameSpace, a.key) < std::tie(b.team, b.nameSpace, b.key);
  });
  return out;
}

}  // namespace sim
