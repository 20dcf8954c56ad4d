#include "bot/settings.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "bot/setting_variables.h"
#include "tesla/vcp/keys.h"
#include "tesla/vcp/signer.h"

namespace bot {

bool SettingsReading::ok() const {
  for (const SettingRead& v : variables) {
    if (!v.problem.empty()) return false;
  }
  return true;
}

std::string SettingsReading::problems() const {
  std::string out;
  for (const SettingRead& v : variables) {
    if (!v.problem.empty()) out += v.problem + "\n";
  }
  return out;
}

namespace {

// Works only between the loop that fills r.variables with one entry per row and the erasing at the
// end of readSettings. The reference points into that vector, so it must not be held across a
// change of its size.
SettingRead& readOf(SettingsReading& r, std::string_view name) {
  for (SettingRead& v : r.variables) {
    if (v.variable == name) return v;
  }
  std::abort();  // every name passed is in the table
}

// The variables that only Fleet mode reads.
constexpr std::array<std::string_view, 5> kFleetOnly = {
    kClientIdVariable, kTokenUrlVariable, kAudienceVariable, kKeyFileVariable, kAppDomainVariable};

bool isFleetOnly(std::string_view name) {
  return std::ranges::find(kFleetOnly, name) != kFleetOnly.end();
}

// With a key file the bot signs its commands: the key is loaded now, so that a file that will not
// do stops the bot at start, and the app's domain names the pairing link in the log.
void loadSigningKey(SettingsReading& r) {
  SettingRead& keyFile = readOf(r, kKeyFileVariable);
  if (r.settings.teslaKeyFile.empty() || !keyFile.problem.empty()) return;
  auto key = tesla::vcp::loadPrivateKeyFile(r.settings.teslaKeyFile);
  if (!key) {
    keyFile.problem = keyFile.variable + ": " + key.error().message;
    return;
  }
  r.settings.tesla.fleet.signer = std::make_shared<tesla::vcp::Signer>(std::move(*key));
  SettingRead& domain = readOf(r, kAppDomainVariable);
  if (r.settings.tesla.fleet.appDomain.empty() && domain.problem.empty()) {
    domain.problem = domain.variable + ": required with " + keyFile.variable +
                     ": your app's domain (family.example), where its public key is served";
  }
}

// Fleet mode needs the app's client id, and without an API address of its own it talks to the
// audience's region directly. The Fleet variables mean nothing to the owner API: setting one
// there is a mistake worth stopping for.
void finishFleetMode(SettingsReading& r) {
  tesla::FleetApi& fleet = r.settings.tesla.fleet;
  if (fleet.on) {
    SettingRead& clientId = readOf(r, kClientIdVariable);
    if (fleet.clientId.empty() && clientId.problem.empty()) {
      clientId.problem = std::string(kClientIdVariable) + ": required with " +
                         std::string(kApiModeVariable) +
                         "=fleet: the client id of your app at developer.tesla.com";
    }
    if (!readOf(r, kApiUrlVariable).set) r.settings.tesla.apiBase = fleet.audience;
    loadSigningKey(r);
    return;
  }
  for (const std::string_view name : kFleetOnly) {
    SettingRead& v = readOf(r, name);
    if (v.set && v.problem.empty()) {
      v.problem = v.variable + ": read only with " + std::string(kApiModeVariable) + "=fleet";
    }
  }
}

}  // namespace

SettingsReading readSettings(const Environment& env, const TeslaTransportMaker& makeTransport) {
  const std::span<const SettingVariable> table = settingVariables();
  SettingsReading r;
  for (const SettingVariable& v : table) {
    SettingRead read;
    read.variable = v.name;
    const std::optional<std::string> value = env(read.variable);
    if (value && !(v.emptyIsUnset && value->empty())) {
      read.set = true;
      if (!v.apply(*value, r.settings)) read.problem = refusal(v, *value);
    }
    r.variables.push_back(std::move(read));
  }
  finishFleetMode(r);
  // Shown once every variable is in, since the mode changes the defaults of others.
  for (std::size_t i = 0; i < table.size(); ++i) r.variables[i].shown = table[i].show(r.settings);
  // An owner-API bot lists only what it reads: the Fleet variables when someone set them.
  if (!r.settings.tesla.fleet.on) {
    std::erase_if(r.variables, [](const SettingRead& v) {
      return !v.set && (v.variable == kApiModeVariable || isFleetOnly(v.variable));
    });
  }
  // The clients take the Tesla settings as they now are, and need nothing else to run.
  r.settings.teslaClient = teslaClients(r.settings.teslaSettings, makeTransport);
  r.settings.teslaSignIn = curlSignIn(r.settings.teslaSettings);
  return r;
}

}  // namespace bot
