/*
 * Routes a control request by method and path to a handler that reads or changes the shared world,
 * the recorder or the fault list, and answers through the exchange. Changes to vehicles and
 * accounts are merged into a JSON copy and parsed again, and the stored object takes the result
 * only when parsing succeeds. A rejected patch therefore leaves none of its fields behind.
 */
#include "sim/tesla/control.h"

#include <charconv>

#include "sim/tesla/crypto_text.h"
#include "sim/tesla/scenario.h"
#include "sim/tesla/signed_command.h"

namespace sim {

namespace {

// Returns void, so a handler can reply and leave in one statement with return bad(...).
void bad(Exchange& x, int status, const std::string& message) {
  replyJson(x, status, Json{{"error", message}});
}

Json tokenJson(const Token& t, TimePoint now) {
  Json j = Json::object();
  j["access_token"] = t.accessToken;
  j["refresh_token"] = t.refreshToken;
  j["account"] = t.account;
  j["origin"] = t.origin;
  // Whole seconds since the epoch, the fraction cut off, or null for a token that does not expire.
  j["expires_at"] =
      t.expiresAt
          ? Json(std::chrono::duration_cast<std::chrono::seconds>(t.expiresAt->time_since_epoch())
                     .count())
          : Json(nullptr);
  // Compared at full precision, and a token counts as expired at the very instant of its expiry.
  j["expired"] = t.expiresAt.has_value() && now >= *t.expiresAt;
  j["refresh_used"] = t.refreshUsed;
  return j;
}

Json stateJson(Exchange& x, ControlTargets& t) {
  Json accounts = Json::array();
  for (auto& a : t.world.accounts) {
    Json entry = accountEntry(a);
    Json vehicles = Json::array();
    for (auto& v : a.vehicles) {
      // Must come before the document is copied, so that the reply shows the vehicle as of this
      // request's time.
      settleState(v, x.now);
      vehicles.push_back(v.doc);
    }
    entry["vehicles"] = std::move(vehicles);
    accounts.push_back(std::move(entry));
  }
  Json tokens = Json::array();
  for (const auto& tok : t.world.tokens) tokens.push_back(tokenJson(tok, x.now));
  Json state = Json::object();
  state["accounts"] = std::move(accounts);
  state["tokens"] = std::move(tokens);
  state["faults"] = t.faults.toJson();
  state["codes"] = t.signIn.codesJson();
  return state;
}

void patchVehicle(Exchange& x, ControlTargets& t, const Json& body) {
  auto idIt = body.find("id");
  // The unsigned test comes first so that ids above the signed 64-bit range pass. -1 is refused
  // here, since the conversion below would wrap it to 18446744073709551615; 5.0 is refused as a
  // float.
  if (idIt == body.end() || !idIt->is_number_integer() ||
      (!idIt->is_number_unsigned() && idIt->get<std::int64_t>() < 0)) {
    return bad(x, 400, "\"id\" must be a non-negative JSON integer");
  }
  const std::uint64_t id = idIt->get<std::uint64_t>();
  auto [owner, vehicle] = t.world.findVehicle(id);
  // Only a literal true removes; any other value of "remove" is ignored and the request goes on as
  // a patch.
  if (auto r = body.find("remove"); r != body.end() && r->is_boolean() && r->get<bool>()) {
    if (vehicle == nullptr) return bad(x, 404, "unknown vehicle");
    // Erasing shifts or destroys the element that vehicle points to, so the pointer must not be
    // used afterwards; the reply uses the id alone.
    std::erase_if(owner->vehicles, [&](const Vehicle& v) { return v.id == id; });
    return replyJson(x, 200, Json{{"removed", id}});
  }
  // The body is const, and indexing a const JSON object by an absent key is undefined, hence the
  // contains test.
  Json patch = body.contains("patch") ? body["patch"] : Json::object();
  if (!patch.is_object()) return bad(x, 400, "\"patch\" must be an object");
  if (patch.contains("id")) return bad(x, 400, "a vehicle's id cannot change");

  // An unknown id together with a known account adds a vehicle, with the patch as its whole
  // description.
  if (vehicle == nullptr) {
    auto accIt = body.find("account");
    if (accIt == body.end() || !accIt->is_string()) return bad(x, 404, "unknown vehicle");
    Account* a = t.world.findAccount(accIt->get<std::string>());
    if (a == nullptr) return bad(x, 404, "unknown account");
    Json entry = patch;
    entry["id"] = id;
    auto v = parseVehicle(entry, true);
    if (!v) return bad(x, 400, v.error().message);
    a->vehicles.push_back(std::move(*v));
    return replyJson(x, 200, a->vehicles.back().doc);
  }
  settleState(*vehicle, x.now);
  Json merged = vehicle->doc;
  // JSON merge patch: null deletes a key, objects merge and arrays are replaced whole.
  // {"a":{"b":1,"c":2}} patched with {"a":{"b":null}} leaves {"a":{"c":2}}.
  merged.merge_patch(patch);
  auto v = parseVehicle(merged, false);
  if (!v) return bad(x, 400, v.error().message);
  // Only the document is taken over, so the vehicle's other members, such as wakeAt, outlast the
  // patch.
  vehicle->doc = std::move(v->doc);
  // A state set by hand cancels a wake-up still pending from before the patch.
  if (patch.contains("state")) {
    vehicle->wakeAt.reset();
    keepAwake(*vehicle, x.now);
  }
  replyJson(x, 200, vehicle->doc);
}

void patchAccount(Exchange& x, ControlTargets& t, const Json& body) {
  auto emailIt = body.find("email");
  if (emailIt == body.end() || !emailIt->is_string()) return bad(x, 400, "\"email\" is missing");
  Account* a = t.world.findAccount(emailIt->get<std::string>());
  if (a == nullptr) return bad(x, 404, "unknown account");
  Json patch = body.contains("patch") ? body["patch"] : Json::object();
  if (!patch.is_object()) return bad(x, 400, "\"patch\" must be an object");
  if (patch.contains("email") || patch.contains("vehicles")) {
    return bad(x, 400, "patch an account's vehicles with /sim/vehicle; its email cannot change");
  }
  Json merged = accountEntry(*a);
  // MFA settings come in two forms, so a new one replaces the old as a whole.
  if (patch.contains("mfa")) merged["mfa"] = patch["mfa"];
  // With "mfa" left in, the merge would treat it as a patch again, and a null inside it would
  // delete a key just set.
  Json rest = patch;
  rest.erase("mfa");
  merged.merge_patch(rest);
  auto parsed = parseAccount(merged);
  if (!parsed) return bad(x, 400, parsed.error().message);
  // The vehicles are moved across before the assignment below, which would otherwise overwrite
  // them. This waits until parsing has succeeded, so a bad patch cannot cost the account its
  // vehicles.
  parsed->vehicles = std::move(a->vehicles);
  *a = std::move(*parsed);
  replyJson(x, 200, accountEntry(*a));
}

void addToken(Exchange& x, ControlTargets& t, Json body) {
  // Only an absent key gets a generated token; a null or empty value goes to the parser as sent.
  if (!body.contains("access_token")) body["access_token"] = "sim-" + randomAlnum(32);
  auto tok = parseToken(body, x.now, t.world);
  if (!tok) return bad(x, 400, tok.error().message);
  tok->origin = "control";
  // Stored as a copy, because the reply below still reads tok.
  t.world.tokens.push_back(*tok);
  replyJson(x, 200, tokenJson(*tok, x.now));
}

}  // namespace

void handleControl(Exchange& x, ControlTargets t, std::string_view rest) {
  const std::string& method = x.req.method;
  if (method == "GET" && rest == "requests") {
    std::int64_t since = 0;
    if (auto it = x.query.find("since"); it != x.query.end()) {
      const std::string& s = it->second;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), since);
      // from_chars stops at the first character that does not fit, so the end check is what
      // refuses "12x". An empty value fails through ec, while leaving "since" out means 0.
      if (ec != std::errc() || end != s.data() + s.size()) return bad(x, 400, "bad \"since\"");
    }
    return replyJson(x, 200, t.recorder.since(since));
  }
  if (method == "GET" && rest == "state") return replyJson(x, 200, stateJson(x, t));
  if (method == "GET" && rest == "faults") return replyJson(x, 200, t.faults.toJson());
  // From here on everything is a POST; another method on a known path such as "vehicle" gets 404
  // too.
  if (method != "POST") return bad(x, 404, "unknown control request");
  // This and faults/clear come before the body is parsed, so they work with an empty body.
  if (rest == "reset-requests") {
    t.recorder.reset();
    return replyJson(x, 200, Json::object());
  }
  if (rest == "faults/clear") {
    t.faults.clear();
    return replyJson(x, 200, Json::object());
  }
  // With exceptions turned off, malformed text gives a discarded value, which the next test turns
  // into a 400.
  Json body = Json::parse(x.req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object())
    return bad(x, 400, "the body must be a JSON object");
  if (rest == "fault") {
    auto f = parseFault(body);
    if (!f) return bad(x, 400, f.error().message);
    return replyJson(x, 200, Json{{"id", t.faults.add(std::move(*f))}});
  }
  if (rest == "vehicle") return patchVehicle(x, t, body);
  if (rest == "account") return patchAccount(x, t, body);
  if (rest == "token") return addToken(x, t, std::move(body));
  if (rest == "car") return controlCar(x, t.world, body);
  bad(x, 404, "unknown control request");
}

}  // namespace sim
