/*
 * Answers signed vehicle commands by passing the decoded message to the vehicle's simulated car,
 * and lets a control request change how that car behaves. Both paths get the car from one helper,
 * which makes it once and keeps it on the vehicle, so a later command meets whatever control set
 * earlier. The car calls back into runCommand to carry a command out, and its reply goes out
 * base64-encoded.
 */
#include "sim/tesla/signed_command.h"

#include "base/base64.h"
#include "sim/tesla/car.h"
#include "sim/tesla/owner_api.h"
#include "tesla/vcp/crypto.h"

namespace sim {

namespace vcp = tesla::vcp;

namespace {

// The car of a vehicle, made on first use, with the keys its scenario entry pairs with it.
Car* carOf(Vehicle& v, TimePoint now) {
  // The car outlives the request because the vehicle holds it; making it anew each time would lose
  // its state.
  if (!v.car) {
    auto made = Car::create(v.doc.value("vin", ""), now);
    if (!made) return nullptr;
    v.car = std::move(*made);
  }
  std::vector<std::string> points;
  if (const auto it = v.doc.find("enrolled_keys"); it != v.doc.end() && it->is_array()) {
    for (const auto& pem : *it) {
      // Checked when the scenario or a patch set them.
      if (auto point = vcp::publicPointFromPem(pem.get<std::string>())) points.push_back(*point);
    }
  }
  // Enrolling happens on every call, not just at creation, so a changed key list also reaches a
  // car that already exists. Entries that yield no public point are left out.
  v.car->enroll(std::move(points));
  return v.car.get();
}

void bad(Exchange& x, int status, const std::string& message) {
  replyJson(x, status, Json{{"error", message}});
}

}  // namespace

void handleSignedCommand(Exchange& x, Account& a, Vehicle& v) {
  if (x.req.method != "POST") return apiError(x, 405, "Method Not Allowed");
  // Settling must come before the online check: it brings a car online whose wake delay has
  // passed, and puts an idle one to sleep, which then gets the 408. Only a car found online has
  // its idle time restarted, though requests rejected further down restart it too.
  settleState(v, x.now);
  if (!isOnline(v)) return apiError(x, 408, "vehicle unavailable: vehicle is offline or asleep");
  keepAwake(v, x.now);
  if (!v.doc.value("command_protocol", true)) {
    return apiError(x, 422, "vehicle does not support signed commands");
  }
  // With exceptions turned off, malformed JSON gives a discarded value that is not an object, so
  // it ends in the same 400 as a missing field.
  const Json body = Json::parse(x.req.body, nullptr, false);
  const auto field = body.is_object() ? body.find("routable_message") : body.end();
  if (!body.is_object() || field == body.end() || !field->is_string()) {
    return apiError(x, 400, "invalid_field: routable_message");
  }
  auto message = base::base64Decode(field->get<std::string>());
  if (!message) return apiError(x, 400, "invalid_field: routable_message");
  Car* car = carOf(v, x.now);
  if (car == nullptr) return apiError(x, 500, "internal_error");
  // Default rules are passed here, so the world's remoteStartNeedsPassword has no effect on signed
  // commands. A name runCommand does not know becomes a failed outcome for the car to answer with,
  // not an HTTP error.
  auto reply = car->answer(*message, x.now, [&](const CarCommand& c) {
    // Remote start over the protocol carries no password.
    auto outcome = runCommand(c.name, v, a, TextMap{}, c.params, CommandRules{});
    return outcome ? *outcome : CommandOutcome{false, "unknown_command"};
  });
  x.note["signed_command"] = std::move(reply.record);
  replyJson(x, 200, Json{{"response", base::base64Encode(reply.message)}});
}

void controlCar(Exchange& x, World& w, const Json& body) {
  Vehicle* vehicle = nullptr;
  for (auto& a : w.accounts) {
    for (auto& v : a.vehicles) {
      const auto vin = body.find("vin");
      const auto id = body.find("id");
      // Either field is enough for a match, and an id counts only as an unsigned JSON number.
      if ((vin != body.end() && vin->is_string() && *vin == v.doc.value("vin", "")) ||
          (id != body.end() && id->is_number_unsigned() && id->get<std::uint64_t>() == v.id)) {
        vehicle = &v;
      }
    }
  }
  if (vehicle == nullptr) return bad(x, 404, "unknown vehicle");
  Car* car = carOf(*vehicle, x.now);
  if (car == nullptr) return bad(x, 500, "the car cannot make its keys");

  // Everything is checked before anything changes.
  std::optional<std::optional<vcp::Domain>> reboot;
  // The outer optional says whether a reboot was asked for, the inner one which domain; an empty
  // inner value means all. Hence emplace() below: assigning nullopt would clear the outer one and
  // lose the request.
  if (const auto it = body.find("reboot"); it != body.end()) {
    if (*it == "all" || *it == true) {
      reboot.emplace();
    } else if (*it == "vehicle_security") {
      reboot = vcp::Domain::vehicleSecurity;
    } else if (*it == "infotainment") {
      reboot = vcp::Domain::infotainment;
    } else {
      return bad(x, 400, "\"reboot\" is all, vehicle_security or infotainment");
    }
  }
  const auto skew = body.find("clock_skew_s");
  if (skew != body.end() && !skew->is_number_integer()) {
    return bad(x, 400, "\"clock_skew_s\" must be an integer");
  }
  const auto refuse = body.find("refuse_key");
  if (refuse != body.end() && !refuse->is_boolean()) {
    return bad(x, 400, "\"refuse_key\" must be true or false");
  }
  const auto busy = body.find("busy");
  if (busy != body.end() && (!busy->is_number_integer() || busy->get<std::int64_t>() < 0)) {
    return bad(x, 400, "\"busy\" must be a count");
  }
  std::optional<ResponseEncryption> encryption;
  if (const auto it = body.find("response_encryption"); it != body.end()) {
    // A value that is not a string and an unknown name both give nullopt and so the 400; an absent
    // key never gets to this check.
    encryption =
        it->is_string() ? responseEncryptionFromName(it->get<std::string>()) : std::nullopt;
    if (!encryption) {
      return bad(x, 400, "\"response_encryption\" is ignored, when_asked or required");
    }
  }
  if (reboot) car->reboot(*reboot, x.now);
  if (skew != body.end()) car->skewClock(skew->get<std::int64_t>());
  if (refuse != body.end()) car->refuseKeys(refuse->get<bool>());
  if (busy != body.end()) {
    // The cap is applied in 64 bits before narrowing, so 5000000000 becomes 1000000 instead of
    // overflowing an int.
    car->answerBusy(static_cast<int>(std::min<std::int64_t>(busy->get<std::int64_t>(), 1000000)));
  }
  if (encryption) car->setResponseEncryption(*encryption);
  replyJson(x, 200, car->state(x.now));
}

}  // namespace sim
