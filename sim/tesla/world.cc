/*
 * Looks up accounts, vehicles, regions and tokens, and keeps each vehicle's sleep and wake state
 * in its JSON document. No timer runs here: a due wake or sleep takes effect only when settleState
 * is called, so callers settle before they ask isOnline. The lookups return pointers into the
 * world's vectors, which stop being valid if those vectors reallocate.
 */
#include "sim/tesla/world.h"

#include <algorithm>
#include <cctype>

#include "sim/tesla/samples.h"

namespace sim {

namespace {

bool sameEmail(std::string_view a, std::string_view b) {
  // Equal sizes are checked first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

const RegionAddress* World::findRegion(std::string_view name) const {
  for (const RegionAddress& r : regions) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

Account* World::findAccount(std::string_view email) {
  for (auto& a : accounts) {
    if (sameEmail(a.email, email)) return &a;
  }
  return nullptr;
}

std::pair<Account*, Vehicle*> World::findVehicle(std::uint64_t id) {
  for (auto& a : accounts) {
    for (auto& v : a.vehicles) {
      if (v.id == id) return {&a, &v};
    }
  }
  return {nullptr, nullptr};
}

const Token* World::findAccessToken(std::string_view accessToken, TimePoint now) const {
  for (const auto& t : tokens) {
    // An empty token never matches, even if a stored token has an empty accessToken.
    if (!accessToken.empty() && t.accessToken == accessToken) {
      // The expiry instant itself already counts as expired.
      if (t.expiresAt && now >= *t.expiresAt) return nullptr;
      return &t;
    }
  }
  return nullptr;
}

bool isGroupKey(std::string_view key) {
  const auto& names = groupNames();
  return std::find(names.begin(), names.end(), key) != names.end();
}

// A new simulator-only key must be added here, or vehicleSummary will show it to clients.
bool isSimulatorKey(std::string_view key) {
  return key == "wake_delay_ms" || key == "last_set_temps" || key == "defaults" ||
         key == "signed_commands_only" || key == "unsigned_cmds_hardlocked" ||
         key == "enrolled_keys" || key == "command_protocol" || key == "sleep_after_ms" ||
         key == "sleep_state" || key == "never_wakes" || key == "sleeps_after_list" ||
         key == "limit_while_waking";
}

Json vehicleSummary(const Vehicle& v) {
  Json out = Json::object();
  for (const auto& [key, value] : v.doc.items()) {
    if (!isGroupKey(key) && !isSimulatorKey(key)) out[key] = value;
  }
  return out;
}

void settleState(Vehicle& v, TimePoint now) {
  if (v.wakeAt && now >= *v.wakeAt) {
    v.doc["state"] = "online";
    // Idle time counts from when the wake fell due, not from this call. With a wake due at 10 s
    // and sleep_after_ms of 5000, a first call at 20 s brings the car online and puts it back to
    // sleep at once.
    v.activeAt = *v.wakeAt;
    v.wakeAt.reset();
  }
  const std::int64_t idle = v.doc.value("sleep_after_ms", std::int64_t{0});
  if (idle > 0 && isOnline(v) && now - v.activeAt >= std::chrono::milliseconds(idle)) {
    fallAsleep(v);
  }
}

void keepAwake(Vehicle& v, TimePoint now) {
  v.activeAt = now;
}

void fallAsleep(Vehicle& v) {
  v.doc["state"] = v.doc.value("sleep_state", "asleep");
  v.wakeAt.reset();
}

void startWake(Vehicle& v, TimePoint now) {
  if (isOnline(v) || v.doc.value("never_wakes", false)) return;
  const std::int64_t delay = v.doc.value("wake_delay_ms", std::int64_t{0});
  if (delay <= 0) {
    v.doc["state"] = "online";
    v.activeAt = now;
  } else if (!v.wakeAt) {
    // Set only when no wake is pending: with a 3000 ms delay, wakes at 0 s and 2 s still bring the
    // car online at 3 s.
    v.wakeAt = now + std::chrono::milliseconds(delay);
  }
}

bool isOnline(const Vehicle& v) {
  // A missing or non-string state counts as not online.
  const auto it = v.doc.find("state");
  return it != v.doc.end() && it->is_string() && it->get<std::string>() == "online";
}

}  // namespace sim
