// The Fleet mode's signed_command through the simulator program: the signer's messages over
// HTTP to a car whose scenario pairs the signer's key, the car's knobs under /sim/car, and the
// REST commands a signed-only car turns away when no signing proxy stands in front of Fleet.
#include <gtest/gtest.h>

#include "tesla/vcp/fleet_body.h"
#include "tesla/vcp/signer.h"
#include "tests/sim/tesla/test_support.h"

namespace simtest {
namespace {

namespace vcp = tesla::vcp;
using vcp::Command;
using vcp::CommandKind;

// Three cars for three paths: Comet holds the paired key and takes the commands, while the other
// two are there to be refused, one set up without the command protocol and one asleep.
constexpr const char* kComet = "5YJ3E1EA7KF317402";
constexpr const char* kOld = "5YJSA1CN5CFP01657";
constexpr const char* kSleepy = "7SAYGDEE5NF409187";

// Only Comet lists pairedPem among its enrolled keys. It starts locked, with rt 0 and the climate
// off, so a command that took effect shows as a changed value in the simulator's state.
std::string scenario(const std::string& pairedPem) {
  Json s = {
      {"fleet_proxy", {{"signing_proxy", false}}},
      {"accounts",
       {{{"email", "alice@example.com"},
         {"password", "pw"},
         {"vehicles",
          {{{"id", 2},
            {"vin", kComet},
            {"display_name", "Comet"},
            {"signed_commands_only", true},
            {"enrolled_keys", {pairedPem}},
            {"vehicle_state", {{"locked", true}, {"rt", 0}}},
            {"climate_state", {{"is_climate_on", false}}}},
           {{"id", 1}, {"vin", kOld}, {"display_name", "Rocket"}, {"command_protocol", false}},
           {{"id", 3}, {"vin", kSleepy}, {"display_name", "Sleepy"}, {"state", "asleep"}}}}}}},
      {"tokens", {{{"account", "alice@example.com"}, {"access_token", "live-token"}}}}};
  return s.dump();
}

// A busy car is asked again sooner than a real one would be.
vcp::SignerOptions quickRetries() {
  vcp::SignerOptions o;
  o.busyPause = std::chrono::milliseconds(20);
  return o;
}

// Member order matters here: the scenario needs the signer's public key, and the client needs the
// running simulator, so signer, sim and client must be declared in that order. Each test gets a
// new key and a new simulator, so sessions and knobs do not carry over between tests.
class TeslaSimSigned : public ::testing::Test {
 protected:
  vcp::Signer signer{vcp::PrivateKey::generate().value(), quickRetries()};
  harness::TeslaSim sim{harness::ScenarioText{scenario(signer.key().publicPem().value())}};
  std::unique_ptr<httplib::Client> client = clientFor(sim);

  // Returns the raw HTTP result, so a test can check Fleet's own refusals. The transport below
  // turns those same statuses into errors for the signer.
  httplib::Result post(const std::string& vin, const std::string& body) {
    return client->Post("/api/1/vehicles/" + vin + "/signed_command",
                        httplib::Headers{{"Authorization", "Bearer live-token"}}, body,
                        "application/json");
  }

  vcp::Transport transport = [this](std::string_view vin,
                                    std::string_view message) -> base::Result<std::string> {
    auto r = post(std::string(vin), vcp::signedCommandBody(message));
    if (!r) return base::fail("no answer");
    // Anything but a 200 is a failed delivery. A fault raised by the car itself arrives inside a
    // 200 and goes back to the signer to be judged.
    if (r->status != 200) return base::fail("HTTP " + std::to_string(r->status) + " " + r->body);
    return vcp::signedCommandAnswer(r->body);
  };

  // A refusal by the car is still a value here, with its kind and name. Only a send that gives no
  // outcome fails the check, and the default Outcome then lets the test run on. The signer is
  // taken by reference because it keeps its sessions from one send to the next.
  vcp::Outcome send(CommandKind kind, vcp::Signer& by) {
    auto o = by.send(kComet, Command{.kind = kind}, transport);
    EXPECT_TRUE(o) << o.error().message;
    return o ? *o : vcp::Outcome{};
  }
  vcp::Outcome send(CommandKind kind) { return send(kind, signer); }

  // Reads the simulator's own state instead of asking through Fleet, so the check does not depend
  // on the signed path under test. Returns null if the car is missing.
  Json comet() {
    const Json state = sim.get("/sim/state");
    for (const auto& v : state["accounts"][0]["vehicles"]) {
      if (v["vin"] == kComet) return v;
    }
    return Json();
  }

  // What the car made of each signed request: "COMMAND or TYPE [FAULT]".
  std::vector<std::string> carTrail() {
    std::vector<std::string> out;
    for (const auto& r : sim.requests()) {
      if (!r.contains("signed_command")) continue;
      const Json& c = r["signed_command"];
      // An entry without a command name falls back to its message type, which is why a refused
      // honk reads "command BUSY" and not "honk_horn BUSY".
      std::string line = c.value("command", c.value("type", ""));
      if (c.contains("fault")) line += " " + c["fault"].get<std::string>();
      out.push_back(line);
    }
    return out;
  }
};

TEST_F(TeslaSimSigned, ASignedOnlyCarIsCommandedWithNoProxy) {
  EXPECT_TRUE(send(CommandKind::honkHorn).ok());
  EXPECT_TRUE(send(CommandKind::unlock).ok());
  EXPECT_TRUE(send(CommandKind::actuateRearTrunk).ok());
  EXPECT_TRUE(send(CommandKind::climateOn).ok());
  const Json car = comet();
  EXPECT_EQ(car["vehicle_state"]["locked"], false);
  EXPECT_EQ(car["vehicle_state"]["rt"], 1);
  EXPECT_EQ(car["climate_state"]["is_climate_on"], true);
  // Each domain needs one session_info_request before its first command. The honk opens one
  // session and the unlock another; the trunk and the climate command then reuse them, so four
  // commands make six requests.
  EXPECT_EQ(carTrail(),
            (std::vector<std::string>{"session_info_request", "honk_horn", "session_info_request",
                                      "door_unlock", "actuate_trunk", "auto_conditioning_start"}));
  // The record keeps what the car read.
  const auto requests = sim.requests();
  // Index 4 is the trunk: handshake, honk, handshake and unlock come before it.
  const Json& trunk = requests[4]["signed_command"];
  EXPECT_EQ(requests[4]["path"], std::string("/api/1/vehicles/") + kComet + "/signed_command");
  EXPECT_EQ(trunk["domain"], "VEHICLE_SECURITY");
  EXPECT_EQ(trunk["params"]["which_trunk"], "rear");
  // Counters run per domain: the trunk is the third command sent but the second in the session
  // that the unlock opened, hence 2.
  EXPECT_EQ(trunk["counter"], 2);
  EXPECT_EQ(trunk["encrypted_response"], true);
  EXPECT_EQ(trunk["public_key"].get<std::string>().size(), 130u);

  // Its REST commands are refused, with Tesla's words, now that no proxy signs them.
  auto rest = apiPost(*client, std::string("/api/1/vehicles/") + kComet + "/command/honk_horn",
                      "live-token", "{}");
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->status, 403);
  EXPECT_NE(rest->body.find("Tesla Vehicle Command Protocol required"), std::string::npos);
}

// The steps share one signer and one car, so their order is part of the test: each knob acts on
// the session left by the step before, and the trail at the end covers them all.
TEST_F(TeslaSimSigned, TheCarsKnobs) {
  EXPECT_TRUE(send(CommandKind::honkHorn).ok());
  // The reboot empties the domain's counters, and the signer's next command fails with
  // INCORRECT_EPOCH. The trail shows no new session_info_request before the retry, so the refusal
  // itself must bring the signer up to date.
  auto rebooted = control(*client, "/sim/car", {{"vin", kComet}, {"reboot", "infotainment"}});
  ASSERT_EQ(rebooted->status, 200) << rebooted->body;
  EXPECT_EQ(parseJson(rebooted->body)["domains"]["INFOTAINMENT"]["counters"], Json::object());
  EXPECT_TRUE(send(CommandKind::flashLights).ok());

  ASSERT_EQ(control(*client, "/sim/car", {{"vin", kComet}, {"busy", 1}})->status, 200);
  EXPECT_TRUE(send(CommandKind::honkHorn).ok());  // after a pause

  // This knob names the car by id, where the others use the VIN. With the clock 900 seconds off,
  // the first try is TIME_EXPIRED and the second succeeds.
  ASSERT_EQ(control(*client, "/sim/car", {{"id", 2}, {"clock_skew_s", 900}})->status, 200);
  EXPECT_TRUE(send(CommandKind::honkHorn).ok());

  // Unlike the faults above, this one is reported to the caller. The trail has a fresh
  // session_info_request before the next honk_horn.
  ASSERT_EQ(control(*client, "/sim/car", {{"vin", kComet}, {"refuse_key", true}})->status, 200);
  vcp::Outcome refused = send(CommandKind::honkHorn);
  EXPECT_EQ(refused.kind, vcp::Outcome::Kind::notPaired);
  EXPECT_EQ(refused.name, "UNKNOWN_KEY_ID");

  // One request may set several knobs, and those it leaves out keep their values: the skew is
  // still 900. The count of one paired key shows that refuse_key did not unpair it.
  auto state =
      control(*client, "/sim/car",
              {{"vin", kComet}, {"refuse_key", false}, {"response_encryption", "required"}});
  ASSERT_EQ(state->status, 200);
  const Json s = parseJson(state->body);
  EXPECT_EQ(s["response_encryption"], "required");
  EXPECT_EQ(s["clock_skew_s"], 900);
  EXPECT_EQ(s["paired_keys"], 1);
  // A PEM private key has the word PRIVATE in its header, so this catches one leaking into the
  // answer.
  EXPECT_EQ(state->body.find("PRIVATE"), std::string::npos);
  EXPECT_TRUE(send(CommandKind::honkHorn).ok());

  EXPECT_EQ(carTrail(),
            (std::vector<std::string>{
                "session_info_request", "honk_horn", "command INCORRECT_EPOCH", "flash_lights",
                "command BUSY", "honk_horn", "command TIME_EXPIRED", "honk_horn",
                "command UNKNOWN_KEY_ID", "session_info_request", "honk_horn"}));

  for (const Json& bad :
       {Json{{"vin", "nope"}}, Json{{"vin", kComet}, {"reboot", "radio"}},
        Json{{"vin", kComet}, {"busy", -1}}, Json{{"vin", kComet}, {"clock_skew_s", "1"}},
        Json{{"vin", kComet}, {"response_encryption", "always"}}}) {
    auto r = control(*client, "/sim/car", bad);
    EXPECT_TRUE(r->status == 400 || r->status == 404) << bad.dump() << " " << r->status;
  }
}

TEST_F(TeslaSimSigned, AKeyThatIsNotPaired) {
  // This key is in no car's enrolled_keys. The outcome has the same kind as under refuse_key but a
  // different name, so callers can tell the two apart.
  vcp::Signer stranger{vcp::PrivateKey::generate().value()};
  const vcp::Outcome o = send(CommandKind::unlock, stranger);
  EXPECT_EQ(o.kind, vcp::Outcome::Kind::notPaired);
  EXPECT_EQ(o.name, "KEY_NOT_ON_WHITELIST");
  EXPECT_EQ(comet()["vehicle_state"]["locked"], true);
}

TEST_F(TeslaSimSigned, WhatFleetAnswersBeforeTheCar) {
  // One arbitrary byte will do, since the cases that use this body are answered before a car reads
  // it.
  const std::string body = vcp::signedCommandBody("\x01");
  const struct {
    const char* name;
    std::string vin, body;
    int status;
  } cases[] = {
      {"a car asleep", kSleepy, body, 408},
      {"a car without the protocol", kOld, body, 422},
      {"not JSON", kComet, "routable_message=AQ", 400},
      {"no message", kComet, "{}", 400},
      {"not base64", kComet, R"({"routable_message":"%%"})", 400},
      {"an unknown car", "5YJ3E1EA7KF999999", body, 404},
  };
  for (const auto& c : cases) {
    auto r = post(c.vin, c.body);
    // Must be an ASSERT: with no answer there is no response for r->status to read.
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name << ": " << r->body;
  }
  // Bytes that are no RoutableMessage still reach the car, which says so in a 200.
  auto r = post(kComet, vcp::signedCommandBody("\xff"));
  ASSERT_EQ(r->status, 200);
  auto answer = vcp::decodeRoutableMessage(vcp::signedCommandAnswer(r->body).value());
  // Both the message and its status must be there before the next line reads the fault.
  ASSERT_TRUE(answer && answer->status);
  EXPECT_EQ(answer->status->fault, vcp::MessageFault::decoding);
}

TEST(TeslaSimSignedScenario, RefusesBadKeysAndFlags) {
  // Each scenario has one thing wrong: a key that is not PEM, a bare string where a list belongs,
  // or the string "no" where a boolean belongs.
  const char* cases[] = {
      R"({"accounts":[{"email":"a","password":"p","vehicles":[{"id":1,"vin":"v","display_name":"d","enrolled_keys":["not a key"]}]}]})",
      R"({"accounts":[{"email":"a","password":"p","vehicles":[{"id":1,"vin":"v","display_name":"d","enrolled_keys":"x"}]}]})",
      R"({"accounts":[{"email":"a","password":"p","vehicles":[{"id":1,"vin":"v","display_name":"d","command_protocol":"no"}]}]})",
      R"({"fleet_proxy":{"signing_proxy":"no"},"accounts":[]})",
  };
  for (const char* text : cases) {
    // The program is run directly, without the fixture, because it is expected to exit with status
    // 2 and a message on stderr instead of serving.
    harness::TempDir dir;
    harness::writeFile(dir.path + "/s.json", text);
    const harness::CommandResult r =
        harness::run({TESLA_SIM_PATH, "--scenario", dir.path + "/s.json", "--port", "0"}, "",
                     std::chrono::seconds(30));
    EXPECT_EQ(r.status, 2) << text;
    EXPECT_FALSE(r.err.empty()) << text;
  }
}

}  // namespace
}  // namespace simtest
