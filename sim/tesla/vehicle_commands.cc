/*
 * Carries out one named command on a simulated vehicle by editing its JSON document, and answers
 * with success or a reason for refusal. runCommand finds the handler in a table built once; remote
 * start goes past the table because it also depends on the scenario's rules. Handlers check their
 * input and the vehicle's current state before they change a setting. The small readers at the top
 * turn missing or wrongly typed values into defaults, so a sparse document does not make a handler
 * throw.
 */
#include "sim/tesla/vehicle_commands.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <map>

namespace sim {

namespace {

using Handler =
    std::function<CommandOutcome(Vehicle&, const Account&, const TextMap&, const Json&)>;

CommandOutcome ok() {
  return {};
}
CommandOutcome refuse(std::string reason) {
  return {false, std::move(reason)};
}

// Indexing creates a missing key, and whatever is not an object is replaced by an empty one, so
// callers can assign fields at once. The result refers into the vehicle's document, so writes
// through it are lasting. Even a command that is then refused can leave a new empty group behind.
Json& group(Vehicle& v, const char* name) {
  Json& g = v.doc[name];
  if (!g.is_object()) g = Json::object();
  return g;
}

std::string textOf(const Json& g, const char* key) {
  auto it = g.find(key);
  return it != g.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Missing and non-boolean values read as false. A vehicle without charge_to_max_range therefore
// accepts charge_max_range and refuses charge_standard.
bool flagOf(const Json& g, const char* key) {
  auto it = g.find(key);
  return it != g.end() && it->is_boolean() && it->get<bool>();
}

// A temperature as a JSON number or a text holding one ("22", "-6", "21.5").
std::optional<double> temperature(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  const std::string s = value.get<std::string>();
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  // from_chars stops at the first character it cannot use, so the end must be reached: "21.5"
  // passes, "21.5C" does not. It also accepts "inf" and "nan", which the isfinite test turns away.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty() || !std::isfinite(d)) {
    return std::nullopt;
  }
  return d;
}

// Sets the flags whatever they held before, so repeating a command such as door_lock succeeds
// again instead of being refused.
CommandOutcome setFlag(Vehicle& v, const char* groupName, std::initializer_list<const char*> keys,
                       bool on) {
  Json& g = group(v, groupName);
  for (const char* k : keys) g[k] = on;
  return ok();
}

// The password, in the query or the body, is checked when given; without one the command goes
// through, unless the scenario keeps the seed-era rule that asks for it.
CommandOutcome remoteStart(Vehicle& v, const Account& owner, const TextMap& query, const Json& body,
                           bool needsPassword) {
  // A password in the query wins over one in the body. An empty query value still counts as given,
  // while a body value that is not a text counts as absent.
  std::optional<std::string> password;
  if (auto it = query.find("password"); it != query.end()) {
    password = it->second;
  } else if (body.contains("password") && body["password"].is_string()) {
    password = body["password"].get<std::string>();
  }
  // With no password and no rule asking for one, the check is skipped. When the rule asks and none
  // came, the empty text is compared, which fails for an account that has a password.
  if ((password || needsPassword) && password.value_or("") != owner.password) {
    return refuse("invalid password");
  }
  group(v, "vehicle_state")["remote_start"] = true;
  return ok();
}

const std::map<std::string, Handler>& commands() {
  // Built on the first call and constant afterwards; the language makes this initialization happen
  // once even when threads race to it.
  static const std::map<std::string, Handler> table = [] {
    std::map<std::string, Handler> t;
    auto nothing = [](Vehicle&, const Account&, const TextMap&, const Json&) { return ok(); };
    t["honk_horn"] = nothing;
    t["flash_lights"] = nothing;
    t["door_lock"] = [](Vehicle& v, const Account&, const TextMap&, const Json&) {
      return setFlag(v, "vehicle_state", {"locked"}, true);
    };
    t["door_unlock"] = [](Vehicle& v, const Account&, const TextMap&, const Json&) {
      return setFlag(v, "vehicle_state", {"locked"}, false);
    };
    Handler trunk = [](Vehicle& v, const Account&, const TextMap&, const Json& body) {
      std::string which = body.contains("which_trunk") && body["which_trunk"].is_string()
                              ? body["which_trunk"].get<std::string>()
                              : "";
      Json& vs = group(v, "vehicle_state");
      if (which == "front") {
        vs["ft"] = 1;  // the frunk opens; it is closed by hand
      } else if (which == "rear") {
        // Each rear command flips the value: 0, a missing value or a non-number becomes 1, and the
        // next command turns 1 back to 0. The front branch has no such way back.
        bool open = vs.contains("rt") && vs["rt"].is_number() && vs["rt"].get<double>() != 0;
        vs["rt"] = open ? 0 : 1;
      } else {
        return refuse("invalid_which_trunk");
      }
      return ok();
    };
    // Both names share one handler, so a change to it affects both commands.
    t["actuate_trunk"] = trunk;
    t["trunk_open"] = trunk;
    t["charge_start"] = [](Vehicle& v, const Account&, const TextMap&, const Json&) {
      Json& cs = group(v, "charge_state");
      std::string state = textOf(cs, "charging_state");
      // Only these two states block a start. "Stopped", or no state at all, goes on to "Charging",
      // whereas charge_stop demands exactly "Charging".
      if (state == "Disconnected") return refuse("disconnected");
      if (state == "Charging") return refuse("is_charging");
      cs["charging_state"] = "Charging";
      return ok();
    };
    t["charge_stop"] = [](Vehicle& v, const Account&, const TextMap&, const Json&) {
      Json& cs = group(v, "charge_state");
      if (textOf(cs, "charging_state") != "Charging") return refuse("not_charging");
      cs["charging_state"] = "Stopped";
      return ok();
    };
    t["auto_conditioning_start"] = [](Vehicle& v, const Account&, const TextMap&, const Json&) {
      // The two flags are written together here and in the stop command, so they agree whichever
      // one a client reads.
      return setFlag(v, "climate_state", {"is_climate_on", "is_auto_conditioning_on"}, true);
    };
    t["auto_conditioning_stop"] = [](Vehicle& v, const Account&, const TextMap&, const Json&) {
      return setFlag(v, "climate_state", {"is_climate_on", "is_auto_conditioning_on"}, false);
    };
    // All checks come before the first write, so a refused command changes neither temperature.
    // The passenger value is optional: when absent, the earlier passenger setting stays, but when
    // present and unreadable it refuses the whole command.
    t["set_temps"] = [](Vehicle& v, const Account&, const TextMap&, const Json& body) {
      auto driverIt = body.find("driver_temp");
      if (driverIt == body.end()) return refuse("invalid_temperature");
      auto driver = temperature(*driverIt);
      auto passengerIt = body.find("passenger_temp");
      std::optional<double> passenger;
      if (passengerIt != body.end()) {
        passenger = temperature(*passengerIt);
        if (!passenger) return refuse("invalid_temperature");
      }
      if (!driver) return refuse("invalid_temperature");
      // Kept exactly as received, so tests can see whether numbers travelled as texts.
      Json received = Json::object();
      // For "22" sent as a text, this keeps the text "22" while driver_temp_setting below gets the
      // number 22.
      received["driver_temp"] = *driverIt;
      if (passengerIt != body.end()) received["passenger_temp"] = *passengerIt;
      v.doc["last_set_temps"] = received;
      Json& cl = group(v, "climate_state");
      cl["driver_temp_setting"] = *driver;
      if (passenger) cl["passenger_temp_setting"] = *passenger;
      return ok();
    };
    t["set_charge_limit"] = [](Vehicle& v, const Account&, const TextMap&, const Json& body) {
      auto it = body.find("percent");
      // The temperature reader is reused for its parsing, so both 80 and "80" are accepted.
      std::optional<double> percent = it == body.end() ? std::nullopt : temperature(*it);
      if (!percent || *percent < 0 || *percent > 100) return refuse("invalid_percent");
      // The range was checked before the cast, so the value fits an int. The fraction is cut, not
      // rounded: 79.9 becomes 79.
      group(v, "charge_state")["charge_limit_soc"] = static_cast<int>(*percent);
      return ok();
    };
    t["charge_max_range"] = [](Vehicle& v, const Account&, const TextMap&, const Json&) {
      Json& cs = group(v, "charge_state");
      if (flagOf(cs, "charge_to_max_range")) return refuse("already_max_range");
      // Only the flag changes; charge_limit_soc keeps its value.
      cs["charge_to_max_range"] = true;
      return ok();
    };
    t["charge_standard"] = [](Vehicle& v, const Account&, const TextMap&, const Json&) {
      Json& cs = group(v, "charge_state");
      if (!flagOf(cs, "charge_to_max_range")) return refuse("already_standard");
      cs["charge_to_max_range"] = false;
      return ok();
    };
    t["charge_port_door_open"] = [](Vehicle& v, const Account&, const TextMap&, const Json&) {
      return setFlag(v, "charge_state", {"charge_port_door_open"}, true);
    };
    t["charge_port_door_close"] = [](Vehicle& v, const Account&, const TextMap&, const Json&) {
      return setFlag(v, "charge_state", {"charge_port_door_open"}, false);
    };
    return t;
  }();
  return table;
}

}  // namespace

std::optional<CommandOutcome> runCommand(const std::string& name, Vehicle& v, const Account& owner,
                                         const TextMap& query, const Json& body,
                                         const CommandRules& rules) {
  if (name == "remote_start_drive") {
    return remoteStart(v, owner, query, body, rules.remoteStartNeedsPassword);
  }
  const auto& table = commands();
  auto it = table.find(name);
  // An empty result means the name is unknown, which the caller can tell apart from a known
  // command that was refused.
  if (it == table.end()) return std::nullopt;
  return it->second(v, owner, query, body);
}

}  // namespace sim
