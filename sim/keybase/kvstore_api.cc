/*
 * Answers `get`, `put`, `del` and `list` calls on the key-value store with JSON replies. A call
 * passes the method check, login, option decoding, the membership test and any injected fault, in
 * that order, before KvStore sees it. Reads load the store without a lock, while writes hold the
 * HomeLock from load to save. Refused options, teams and revisions come back as error replies,
 * whereas an unknown method, a missing login or a failed file operation takes the fatal paths.
 */
#include "sim/keybase/kvstore_api.h"

#include "sim/keybase/api_run.h"
#include "sim/keybase/channel.h"
#include "sim/keybase/faults.h"
#include "sim/keybase/kv_store.h"
#include "sim/keybase/state.h"

namespace sim {
namespace {

// Decoded options; option errors are JSON replies with code 0, unlike chat's.
struct Options {
  std::string team;
  std::string nameSpace;
  std::string entryKey;
  std::string entryValue;
  std::int64_t revision = 0;
  // Tells an explicit 0, which is refused, from an absent revision, which also leaves 0 above and
  // lets the store pick the next one.
  bool hasRevision = false;
};

// Type errors are reported first, in the order the fields are read, and missing fields only once
// all types are right. A `put` with a numeric entryKey and no namespace therefore complains about
// the entryKey.
std::expected<Options, Json> readOptions(const Call& call, const std::string& selfTeam) {
  const std::string owner = call.method + "EntryOptions";
  Json options = call.options && !call.options->is_null() ? *call.options : Json::object();
  if (!options.is_object()) {
    return std::unexpected(errorReply(0, "json: cannot unmarshal " + goTypeName(options) +
                                             " into Go value of type client." + owner));
  }
  auto fail = [](const base::Error& error) {
    return std::unexpected(errorReply(0, error.message));
  };
  Options out;
  // An absent or null team is the caller's own implicit team.
  auto team = goString(options, "team", owner);
  if (!team) return fail(team.error());
  const Json* teamField = goField(options, "team");
  // goString gives "" for absent, null and "" alike, so the raw field decides: only the first two
  // select selfTeam.
  out.team = teamField == nullptr || teamField->is_null() ? selfTeam : *team;
  auto nameSpace = goString(options, "namespace", owner);
  if (!nameSpace) return fail(nameSpace.error());
  out.nameSpace = *nameSpace;
  // Leaves before the required-field checks because an empty namespace is valid here: it asks for
  // the list of namespaces.
  if (call.method == "list") return out;
  auto entryKey = goString(options, "entryKey", owner);
  if (!entryKey) return fail(entryKey.error());
  out.entryKey = *entryKey;
  if (call.method == "put") {
    auto entryValue = goString(options, "entryValue", owner);
    if (!entryValue) return fail(entryValue.error());
    out.entryValue = *entryValue;
  }
  if (call.method != "get") {
    const Json* revision = goField(options, "revision");
    out.hasRevision = revision != nullptr && !revision->is_null();
    auto value = goInt(options, "revision", owner);
    if (!value) return fail(value.error());
    out.revision = *value;
  }
  if (out.nameSpace.empty()) return std::unexpected(errorReply(0, "`namespace` field required"));
  if (out.entryKey.empty()) return std::unexpected(errorReply(0, "`entryKey` field required"));
  if (call.method == "put" && out.entryValue.empty()) {
    return std::unexpected(errorReply(0, "`entryValue` field required"));
  }
  if (out.hasRevision && out.revision <= 0) {
    return std::unexpected(
        errorReply(0, "if setting optional `revision` field, it needs to be a positive integer"));
  }
  return out;
}

// A name with a comma is an implicit team, and the user must equal one whole item of it. For
// "alice,bob" and "bob", the first pass compares "alice", then start becomes 6 and "bob" matches;
// "bo" would not.
bool isMember(std::string_view team, std::string_view username) {
  if (team.find(',') == std::string_view::npos) return true;  // every named team
  std::string members = canonicalTeamName(team);
  std::string user = canonicalTeamName(username);
  std::size_t start = 0;
  // With `<=`, an empty item after a trailing comma is still compared; after the last item start
  // is size + 1, which ends the loop.
  while (start <= members.size()) {
    std::size_t comma = members.find(',', start);
    if (comma == std::string::npos) comma = members.size();
    if (members.compare(start, comma - start, user) == 0) return true;
    start = comma + 1;
  }
  return false;
}

Json kvError(const KvError& error) {
  return errorReply(error.code, error.message);
}

class KvstoreApi {
 public:
  explicit KvstoreApi(const Home& home) : home_(home) {}

  Outcome<Json> handle(const Call& call) {
    const std::string& method = call.method;
    if (method != "get" && method != "put" && method != "del" && method != "list") {
      return fatal("invalid v1 method \"" + method + "\"");
    }
    auto snap = loadState(home_);
    if (!snap) return fatalExit(snap.error().message);
    if (!snap->account.loggedIn) return fatal("not logged in");
    const std::string& user = snap->account.username;
    auto options = readOptions(call, user + "," + user);
    if (!options) return options.error();
    if (!isMember(options->team, user)) {
      return errorReply(kTeamReadError, "You are not a member of this team (error 2623)");
    }

    // Comes before the write lock below, so a hanging fault doesn't keep that lock from other
    // processes.
    auto fired = fireFault(home_, *snap, "kvstore." + method, options->team);
    if (!fired) return fatalExit(fired.error().message);
    if (*fired) {
      const Fault& fault = **fired;
      sleepSeconds(fault.hangSeconds);
      std::string text = fault.message.value_or("injected failure of " + fault.op);
      // An exit status outranks a code or message. A fault with none of the three only delays the
      // call, which then goes on normally.
      if (fault.exitStatus) return fatalExit(text, *fault.exitStatus);
      if (fault.code || fault.message) return errorReply(fault.code.value_or(0), text);
    }

    if (method == "get" || method == "list") {
      // Reads need no lock: kv.json is only ever replaced whole.
      auto store = KvStore::load(home_);
      if (!store) return fatalExit(store.error().message);
      return method == "get" ? get(*store, *options) : list(*store, *options);
    }
    // Must come before the load and last until the save: two writers that both loaded revision 4
    // would both store 5, and one value would be lost.
    auto lock = HomeLock::acquire(home_);
    if (!lock) return fatalExit(lock.error().message);
    auto store = KvStore::load(home_);
    if (!store) return fatalExit(store.error().message);
    auto revision =
        method == "put"
            ? store->put(options->team, options->nameSpace, options->entryKey, options->entryValue,
                         options->revision)
            : store->del(options->team, options->nameSpace, options->entryKey, options->revision);
    // Returns before the save, so a refused change leaves kv.json untouched.
    if (!revision) return kvError(revision.error());
    if (auto saved = store->save(home_); !saved) return fatalExit(saved.error().message);
    Json result = Json::object();
    result["teamName"] = options->team;
    result["namespace"] = options->nameSpace;
    result["entryKey"] = options->entryKey;
    result["revision"] = *revision;
    return resultReply(std::move(result));
  }

 private:
  static Json get(const KvStore& store, const Options& options) {
    KvEntry entry = store.get(options.team, options.nameSpace, options.entryKey);
    Json result = Json::object();
    result["teamName"] = options.team;
    result["namespace"] = options.nameSpace;
    result["entryKey"] = options.entryKey;
    // The key is present even without a value: null stands for an entry never written or deleted.
    result["entryValue"] = entry.value ? Json(*entry.value) : Json(nullptr);
    result["revision"] = entry.revision;
    return resultReply(std::move(result));
  }

  static Json list(const KvStore& store, const Options& options) {
    Json result = Json::object();
    result["teamName"] = options.team;
    if (options.nameSpace.empty()) {
      result["namespaces"] = store.namespaces(options.team);
      return resultReply(std::move(result));
    }
    result["namespace"] = options.nameSpace;
    // Starting as an array makes a namespace without live entries give [] rather than null.
    Json keys = Json::array();
    for (const KvListedEntry& item : store.entries(options.team, options.nameSpace)) {
      // The braces hold only pairs that start with a string, so nlohmann builds an object from
      // them, not nested arrays.
      keys.push_back(Json{{"entryKey", item.key}, {"revision", item.entry.revision}});
    }
    result["entryKeys"] = std::move(keys);
    return resultReply(std::move(result));
  }

  // Held by reference, so the Home must outlive this object.
  const Home& home_;
};

}  // namespace

int runKvstoreApi(const Home& home, const std::vector<std::string>& args) {
  return runApiIn<KvstoreApi>(home, "kvstore", args);
}

}  // namespace sim
