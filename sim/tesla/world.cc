#include "sim/tesla/world.h"

#include <algorithm>
#include <cctype>

#include "sim/tesla/samples.h"

namespace sim {

namespace {

bool sameEmail(std::string_view a, std::string_view b) {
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
    if (!accessToken.empty() && t.accessToken == accessToken) {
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

bool isSimulatorKey(std::string_view key) {
  return key == "wake_delay_ms" || key == "last_set_temps" || key == "defaults" ||
         key == "signed_commands_only" || key == "unsigned_cmds_hardlocked" ||
         key == "enrolled_keys" || key == "command_protocol";
}

Json vehicleSummary(const Vehicle& v) {
  Json out = Json::object();
  for (const auto& [key, value] : v.doc.items()) {
    if (!isGroupKey(key) && !isSimulatorKey(key)) out[key] = value;
  }
  return out;
}

void settleWake(Vehicle& v, TimePoint now) {
  if (v.wakeAt && now >= *v.wakeAt) {
    v.doc["state"] = "online";
    v.wakeAt.reset();
  }
}

bool isOnline(const Vehicle& v) {
  const auto it = v.doc.find("state");
  return it != v.doc.end() && it->is_string() && it->get<std::string>() == "online";
}

}  // namespace sim
