// Fleet mode with the commands signed by the client itself, against the simulated car's code
// in-process: each of the client's commands reaches the car signed, sessions are shared by every
// client of one signer, each fault of the car and its recovery, the HTTP statuses around a signed
// command, and error texts that hold no key.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "fake_transport.h"
#include "sim/tesla/car.h"
#include "tesla/client.h"
#include "tesla/vcp/signer.h"
#include "tests/sim/tesla/car_test_support.h"
#include "tokens.h"

namespace tesla {
namespace {

using Json = sim::Json;
namespace vcp = tesla::vcp;

const std::string kNa = "https://fleet-api.prd.na.vn.cloud.tesla.com";
const std::string kEu = "https://fleet-api.prd.eu.vn.cloud.tesla.com";
const std::string kVin = "5YJ3E1EA7KF317402";
const std::string kSigned = "/api/1/vehicles/" + kVin + "/signed_command";
const std::string kPairing =
    "its owner pairs it by opening https://tesla.com/_ak/family.example in the Tesla app, near "
    "the car";

// Several tests compare the complete list of requests, so the token must stay valid throughout; a
// renewal would add a request of its own.
AuthToken validToken() {
  return tokenForAnHour("access-1", "NA_refresh-1");
}

// The name is compared with exact case and the first match wins; a request without the header
// gives an empty string, which fails the comparison with the bearer text.
std::string authorization(const HttpRequest& r) {
  for (const auto& [name, value] : r.headers) {
    if (name == "Authorization") return value;
  }
  return {};
}

// Both the id and the VIN are filled in, but the URLs expected in these tests address the car by
// VIN.
TeslaVehicle comet() {
  TeslaVehicle v;
  v.id = 3744071296011844208u;
  v.vin = kVin;
  v.display_name = "Comet";
  return v;
}

// The Fleet API in front of one car: signed_command goes to the car, Fleet's REST commands
// succeed, and a scripted reply may take the place of the next few.
class SignedFlavor : public testing::Test {
 protected:
  // The member initializers below have run by now, so the car and the signer exist. The answer
  // callback holds a bare this, which works because the clients are locals or temporaries of the
  // test body and are gone before the fixture is.
  SignedFlavor() {
    car->enroll({signer->key().publicPoint()});
    log->answer = [this](const HttpRequest& r) -> base::Result<HttpResponse> { return serve(r); };
  }

  // The empty pause makes the signer's waits between retries take no time. The flag chooses
  // whether the signer asks for encrypted responses, which one test turns off to provoke a fault.
  static vcp::SignerOptions quickOptions(bool encrypt = true) {
    vcp::SignerOptions o;
    o.encryptResponses = encrypt;
    o.pause = [](std::chrono::milliseconds) {};
    return o;
  }

  // Each call builds a new client over the same log, region store and, unless another is passed,
  // the same signer. What one client learns can therefore reach the next only through those shared
  // objects, and two tests rely on that.
  TeslaClient client(std::shared_ptr<vcp::Signer> by = nullptr) {
    Endpoints e;
    e.apiBase = kNa;
    e.fleet.on = true;
    e.fleet.clientId = "family-app";
    e.fleet.regions = regions;
    e.fleet.signer = by ? by : signer;
    e.fleet.appDomain = "family.example";
    auto c = TeslaClient::fromToken(validToken(), e, {}, std::make_unique<FakeTransport>(log));
    EXPECT_TRUE(c.has_value()) << c.error().message;
    return std::move(*c);
  }

  // Replies come from three places in a fixed order: the scripted queue, then a plain success for
  // any URL other than signed_command, then the simulated car. The order lets a test put an HTTP
  // failure in front of a car that would have answered.
  base::Result<HttpResponse> serve(const HttpRequest& r) {
    std::lock_guard lock(mutex);
    // A scripted reply is used up by one request and the car never sees that request, so it leaves
    // an entry in the log but none in records or ran.
    if (!scripted.empty()) {
      HttpResponse next = scripted.front();
      scripted.pop_front();
      return next;
    }
    if (!r.url.ends_with("/signed_command")) return reply(200, R"({"response":{"result":true}})");
    const Json body = Json::parse(r.body);
    // The envelope must hold routable_message and nothing else.
    EXPECT_EQ(body.size(), 1u);
    const auto message = base::base64Decode(body.at("routable_message").get<std::string>());
    EXPECT_TRUE(message.has_value());
    // The car calls back at the point where it runs a command. Its name goes into ran and the
    // current verdict becomes the outcome, so handshakes and messages the car rejects leave ran
    // unchanged.
    auto answer = car->answer(*message, sim::Clock::now(), [this](const sim::CarCommand& c) {
      ran.push_back(c.name);
      return verdict;
    });
    // Handshakes and faults are recorded too, which is why records can be longer than ran.
    records.push_back(answer.record);
    // The HTTP status is 200 even when the car reports a fault or a refusal; that news is inside
    // the encoded message.
    return reply(200, Json{{"response", base::base64Encode(answer.message)}}.dump());
  }

  // The car's record of each request, "TYPE DOMAIN [command] [fault]".
  std::vector<std::string> trail() const { return simtest::carTrail(records); }
  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const HttpRequest& r : log->requests) out.push_back(r.method + " " + r.url);
    return out;
  }
  // Forgets only what was observed. The signer's sessions, the car's state, the scripted replies
  // and the verdict stay, so a test can clear in the middle and still continue on a live session.
  void clear() {
    log->requests.clear();
    records.clear();
    ran.clear();
  }

  std::mutex mutex;  // guards what serve keeps
  std::unique_ptr<sim::Car> car = sim::Car::create(kVin, sim::Clock::now()).value();
  // Sessions live in the signer, not in a client. The constructor enrolls this key with the car,
  // while any other signer a test makes starts out unknown to it.
  std::shared_ptr<vcp::Signer> signer =
      std::make_shared<vcp::Signer>(vcp::PrivateKey::generate().value(), quickOptions());
  std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
  // Remembers the region a redirect pointed to, for every client built on this fixture.
  std::shared_ptr<FleetRegions> regions = std::make_shared<FleetRegions>();
  std::deque<HttpResponse> scripted;
  // The default value means the command succeeded; a test that changes it has to put it back
  // before expecting success again.
  sim::CommandOutcome verdict;
  std::vector<std::string> ran;
  std::vector<Json> records;
};

// The rows are ordered by domain: the first five commands belong to VEHICLE_SECURITY and the other
// seven to INFOTAINMENT. The index checks further down depend on this order, so a new row or a
// move shifts them.
TEST_F(SignedFlavor, EveryCommandReachesTheCarSigned) {
  TeslaClient c = client();
  const struct Case {
    const char* name;
    std::function<base::Result<>(TeslaClient&)> call;
    const char* ran;
  } cases[] = {
      {"lock", [](TeslaClient& t) { return t.doorLock(comet()); }, "door_lock"},
      {"unlock", [](TeslaClient& t) { return t.doorUnlock(comet()); }, "door_unlock"},
      {"front trunk", [](TeslaClient& t) { return t.openTrunk(comet(), "front"); },
       "actuate_trunk"},
      {"rear trunk", [](TeslaClient& t) { return t.openTrunk(comet(), "rear"); }, "actuate_trunk"},
      {"remote start", [](TeslaClient& t) { return t.remoteStartDrive(comet(), "pw-9f3e"); },
       "remote_start_drive"},
      {"honk", [](TeslaClient& t) { return t.honkHorn(comet()); }, "honk_horn"},
      {"flash", [](TeslaClient& t) { return t.flashLights(comet()); }, "flash_lights"},
      {"charge start", [](TeslaClient& t) { return t.chargeStart(comet()); }, "charge_start"},
      {"charge stop", [](TeslaClient& t) { return t.chargeStop(comet()); }, "charge_stop"},
      {"climate on", [](TeslaClient& t) { return t.climateOn(comet()); },
       "auto_conditioning_start"},
      {"climate off", [](TeslaClient& t) { return t.climateOff(comet()); },
       "auto_conditioning_stop"},
      {"temperatures", [](TeslaClient& t) { return t.setTemps(comet(), 21, 19); }, "set_temps"},
  };
  std::vector<std::string> expected;
  for (const Case& k : cases) {
    auto done = k.call(c);
    EXPECT_TRUE(done.has_value()) << k.name << ": " << done.error().message;
    // Both trunk rows expect the same command name, so this list cannot tell them apart; the
    // which_trunk parameters checked below do.
    expected.push_back(k.ran);
  }
  EXPECT_EQ(ran, expected);
  // One handshake per domain, then one request a command, every one to signed_command with the
  // team's token.
  ASSERT_EQ(records.size(), std::size(cases) + 2);
  // Twelve commands and two handshakes make 14 records. Entry 0 is the first handshake, 1 to 5 are
  // lock, unlock, the two trunks and remote start, 6 is the second handshake and 7 to 13 are the
  // rest. Hence the trunks are at 3 and 4 and the temperatures come last.
  EXPECT_EQ(trail()[0], "session_info_request VEHICLE_SECURITY");
  EXPECT_EQ(trail()[6], "session_info_request INFOTAINMENT");
  EXPECT_EQ(records[3]["params"], Json({{"which_trunk", "front"}}));
  EXPECT_EQ(records[4]["params"], Json({{"which_trunk", "rear"}}));
  EXPECT_EQ(records.back()["params"], Json({{"driver_temp", 21.0}, {"passenger_temp", 19.0}}));
  for (const HttpRequest& r : log->requests) {
    EXPECT_EQ(r.method + " " + r.url, "POST " + kNa + kSigned);
    EXPECT_EQ(authorization(r), "Bearer access-1");
    EXPECT_EQ(r.body.find("pw-9f3e"), std::string::npos);
  }
  // A trunk the car has no word for is not sent at all.
  clear();
  // The log was cleared just before, so an empty log afterwards proves the refusal came from the
  // client without any request, not even a handshake.
  auto side = c.openTrunk(comet(), "side");
  ASSERT_FALSE(side.has_value());
  EXPECT_EQ(side.error().message, "signed command actuate_trunk: no such trunk");
  EXPECT_TRUE(log->requests.empty());
}

TEST_F(SignedFlavor, OneSignerSessionServesEveryClient) {
  // Two teams' clients, one after the other, as two commands make them.
  EXPECT_TRUE(client().honkHorn(comet()).has_value());
  // Each client here is a temporary destroyed at the end of its statement. Three commands still
  // need one handshake, four records instead of six, because the session is kept by the shared
  // signer.
  EXPECT_TRUE(client().flashLights(comet()).has_value());
  EXPECT_TRUE(client().honkHorn(comet()).has_value());
  EXPECT_EQ(trail(), (std::vector<std::string>{
                         "session_info_request INFOTAINMENT", "command INFOTAINMENT honk_horn",
                         "command INFOTAINMENT flash_lights", "command INFOTAINMENT honk_horn"}));
  // The reads stay Fleet's REST ones.
  clear();
  // Replaces serve altogether, so this read involves neither the car nor the signer, and the reply
  // is in the shape of vehicle_data.
  log->answer = [](const HttpRequest&) -> base::Result<HttpResponse> {
    return reply(200, R"({"response":{"charge_state":{"battery_level":61}}})");
  };
  auto charge = client().chargeState(comet());
  ASSERT_TRUE(charge.has_value()) << charge.error().message;
  EXPECT_EQ(urls(), std::vector<std::string>{"GET " + kNa + "/api/1/vehicles/" + kVin +
                                             "/vehicle_data?endpoints=charge_state"});
}

TEST_F(SignedFlavor, WhatTheCarAnswersIsTheCommandsOutcome) {
  TeslaClient c = client();
  // A refusal, in either domain, as a REST refusal reads.
  verdict = {false, "not_charging"};
  auto refused = c.chargeStop(comet());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "not_charging");
  EXPECT_EQ(refused.error().cause, base::Cause::carRefused);
  EXPECT_EQ(refused.error().detail, "not_charging");
  // The verdict is still "not_charging", yet the detail reads UNKNOWN: the answer in this domain
  // does not bring the car's own reason to the client, unlike the charging command above.
  refused = c.doorUnlock(comet());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().cause, base::Cause::carRefused);
  EXPECT_EQ(refused.error().detail, "UNKNOWN");
  // Unlike a REST reply's false result without a reason, which reads as done.
  verdict = {false, ""};
  refused = c.chargeStart(comet());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "signed command charge_start: refused");
  EXPECT_EQ(refused.error().cause, base::Cause::carRefused);
  // Back to success, otherwise the honks below that must pass would be refused by the car.
  verdict = {};

  // A key the car does not know, before a session and with one: the pairing link.
  auto other = std::make_shared<vcp::Signer>(vcp::PrivateKey::generate().value(), quickOptions());
  // This signer's key was never enrolled, so it already fails while asking for a session. The
  // later case has a working session when the car starts refusing, and gets UNKNOWN_KEY_ID
  // instead; both end in the same pairing text.
  auto unpaired = client(other).honkHorn(comet());
  ASSERT_FALSE(unpaired.has_value());
  EXPECT_EQ(
      unpaired.error().message,
      "signed command honk_horn: KEY_NOT_ON_WHITELIST: the key is not paired with this car; " +
          kPairing);
  EXPECT_TRUE(c.honkHorn(comet()).has_value());
  car->refuseKeys(true);
  unpaired = c.honkHorn(comet());
  ASSERT_FALSE(unpaired.has_value());
  EXPECT_EQ(
      unpaired.error().message,
      "signed command honk_horn: UNKNOWN_KEY_ID: the key is not paired with this car; " + kPairing);
  car->refuseKeys(false);

  // A car busy for longer than the retries.
  car->answerBusy(5);
  auto busy = c.flashLights(comet());
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().message, "signed command flash_lights: BUSY: the car is busy");
  // Takes back whatever is left of the five busy answers, which would otherwise hit the commands
  // that follow.
  car->answerBusy(0);

  // A fault no retry mends.
  car->setResponseEncryption(sim::ResponseEncryption::required);
  auto plain =
      std::make_shared<vcp::Signer>(vcp::PrivateKey::generate().value(), quickOptions(false));
  // The new key is enrolled so that pairing cannot be the reason for the failure; what remains is
  // that its signer does not ask for encryption. The last honk shows that the encrypting signer
  // still gets through to the same car.
  car->enroll({signer->key().publicPoint(), plain->key().publicPoint()});
  auto fault = client(plain).honkHorn(comet());
  ASSERT_FALSE(fault.has_value());
  EXPECT_EQ(fault.error().message, "signed command honk_horn: REQUIRES_RESPONSE_ENCRYPTION");
  EXPECT_TRUE(c.honkHorn(comet()).has_value());
}

TEST_F(SignedFlavor, TheSessionRecoversFromEachFault) {
  TeslaClient c = client();
  // A second signer with the same key, as a second process with the same key file has.
  auto twin = std::make_shared<vcp::Signer>(
      vcp::PrivateKey::fromPem(simtest::privatePem(signer->key())).value(), quickOptions());
  const struct Case {
    const char* name;
    std::function<void(sim::Car&)> fault;
    std::vector<std::string> trail;  // the second command's requests
  } cases[] = {
      {"a reboot",
       [](sim::Car& k) { k.reboot(std::nullopt, sim::Clock::now()); },
       {"command INFOTAINMENT INCORRECT_EPOCH", "command INFOTAINMENT flash_lights"}},
      {"a clock an hour ahead",
       [](sim::Car& k) { k.skewClock(3600); },
       {"command INFOTAINMENT TIME_EXPIRED", "command INFOTAINMENT flash_lights"}},
      {"a busy car",
       [](sim::Car& k) { k.answerBusy(1); },
       {"command INFOTAINMENT BUSY", "command INFOTAINMENT flash_lights"}},
      {"another process with the same key moved the counter on",
       [this, &twin](sim::Car&) { EXPECT_TRUE(client(twin).honkHorn(comet()).has_value()); },
       {"command INFOTAINMENT INVALID_TOKEN_OR_COUNTER", "command INFOTAINMENT flash_lights"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Every row begins with no cached session and a correct clock, so the fault of the row before,
    // such as the hour of skew, cannot colour this one.
    signer->forget(kVin);
    car->skewClock(0);
    clear();
    ASSERT_TRUE(c.honkHorn(comet()).has_value());
    k.fault(*car);
    // Counted after the fault because the twin row sends requests of its own. There, the first
    // honk makes two records and the twin's handshake and honk two more, so the flash starts at
    // index 4; in the other rows it starts at 2.
    const std::size_t before = records.size();
    auto done = c.flashLights(comet());
    EXPECT_TRUE(done.has_value()) << done.error().message;
    const std::vector<std::string> all = trail();
    // Each expected trail has exactly two entries and no session_info_request, so the signer must
    // repair its session from the failed attempt and send the command again without a new
    // handshake.
    EXPECT_EQ(
        std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
        k.trail);
    // In the twin row ran holds two honks before the flash, so the ends are checked rather than
    // the whole list.
    EXPECT_EQ(ran.front(), "honk_horn");
    EXPECT_EQ(ran.back(), "flash_lights");
  }
  // A key refused while a session was cached: the command fails, and the next one after pairing
  // makes a new session.
  car->refuseKeys(true);
  EXPECT_FALSE(c.honkHorn(comet()).has_value());
  car->refuseKeys(false);
  clear();
  EXPECT_TRUE(c.honkHorn(comet()).has_value());
  EXPECT_EQ(trail(), (std::vector<std::string>{"session_info_request INFOTAINMENT",
                                               "command INFOTAINMENT honk_horn"}));
}

// Each row queues one reply. Were the client to send the command again by itself, the second
// request would reach the car and succeed, so the expected failure also proves that none of these
// answers is retried.
TEST_F(SignedFlavor, TheHttpStatusAroundTheAnswerIsRead) {
  TeslaClient c = client();
  const struct Case {
    HttpResponse reply;
    std::string message;
    base::Cause cause;
  } cases[] = {
      {reply(408,
             R"({"response":null,"error":"vehicle unavailable: vehicle is offline or asleep"})",
             "Request Timeout"),
       "408 Request Timeout: the car is asleep or offline (the bot does not wake it)",
       base::Cause::carAsleep},
      {reply(503, "", "Service Unavailable"),
       "503 Service Unavailable: the car is asleep or offline (the bot does not wake it)",
       base::Cause::carAsleep},
      {reply(401, R"({"error":"invalid bearer token"})", "Unauthorized"),
       R"(401 Unauthorized; Tesla said: "invalid bearer token")", base::Cause::linkRefused},
      {reply(429, "", "Too Many Requests"),
       "429 Too Many Requests: Tesla limits the requests; no Retry-After given",
       base::Cause::rateLimited},
      // A 200 does not mean the command ran: its inner answer must be read.
      {reply(200, "<html>gateway</html>"),
       "signed command honk_horn: the signed command's answer is not a JSON object",
       base::Cause::unknown},
      {reply(200, R"({"response":"AAEC"})"), "", base::Cause::unknown},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.reply.status);
    scripted = {k.reply};
    auto failed = c.honkHorn(comet());
    ASSERT_FALSE(failed.has_value());
    // An empty message in the table means that the wording after the command's name is left open;
    // only the prefix is compared.
    if (k.message.empty()) {
      EXPECT_TRUE(failed.error().message.starts_with("signed command honk_horn: "))
          << failed.error().message;
    } else {
      EXPECT_EQ(failed.error().message, k.message);
    }
    EXPECT_EQ(failed.error().cause, k.cause);
    // The next command goes through, on a session made again when the answer was unreadable.
    EXPECT_TRUE(c.honkHorn(comet()).has_value());
  }
}

// The 422 answer makes the client repeat the command as a plain REST call, which serve answers
// with success. Signing was refused ahead of the car, so the car sees nothing; the temperatures go
// out as JSON numbers.
TEST_F(SignedFlavor, ACarWithoutTheProtocolGetsFleetsRestCommand) {
  TeslaClient c = client();
  scripted = {reply(422, R"({"response":null,"error":"vehicle does not support signed commands"})",
                    "Unprocessable Entity")};
  auto done = c.setTemps(comet(), 22, 21);
  ASSERT_TRUE(done.has_value()) << done.error().message;
  EXPECT_EQ(urls(),
            (std::vector<std::string>{"POST " + kNa + kSigned, "POST " + kNa + "/api/1/vehicles/" +
                                                                   kVin + "/command/set_temps"}));
  EXPECT_EQ(log->requests.back().body, R"({"driver_temp":22,"passenger_temp":21})");
}

// The new base URL is taken from the error text of the 421 reply. Four requests follow from two
// honks: one to the old region, then the handshake and the honk at the new one, then the second
// client's honk alone. That client is new, so it knows the region from the shared store and the
// session from the shared signer.
TEST_F(SignedFlavor, ARegionRedirectIsFollowedAndKept) {
  TeslaClient c = client();
  scripted = {reply(
      421,
      R"({"response":null,"error":"user out of region, use base URL: https://fleet-api.prd.eu.vn.cloud.tesla.com, see https://developer.tesla.com/docs/fleet-api#421","error_description":""})",
      "Misdirected Request")};
  ASSERT_TRUE(c.honkHorn(comet()).has_value());
  ASSERT_TRUE(client().honkHorn(comet()).has_value());
  EXPECT_EQ(urls(), (std::vector<std::string>{"POST " + kNa + kSigned, "POST " + kEu + kSigned,
                                              "POST " + kEu + kSigned, "POST " + kEu + kSigned}));
}

// Hex and base64 of a secret, the forms an error text would hold it in.
std::vector<std::string> formsOf(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // The unsigned type matters: with a signed char a byte such as 0xAB would be negative and index
  // outside the digits. Here it gives 'a' from the upper four bits and 'b' from the lower.
  for (const unsigned char c : bytes) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return {std::string(bytes), hex, base::base64Encode(bytes)};
}

TEST_F(SignedFlavor, NoErrorTextHoldsAKey) {
  TeslaClient c = client();
  std::vector<std::string> texts;
  // Successes are dropped, so the count below also checks the course of the test: of five commands
  // the first honk succeeds and the other four fail, for a refusal by the car, a refused key, an
  // unreadable answer and a sleeping car.
  auto keep = [&](const base::Result<>& r) {
    if (!r) texts.push_back(r.error().message + " " + r.error().detail);
  };
  keep(c.honkHorn(comet()));
  car->reboot(std::nullopt, sim::Clock::now());
  verdict = {false, "not_charging"};
  keep(c.chargeStart(comet()));
  car->refuseKeys(true);
  keep(c.honkHorn(comet()));
  car->refuseKeys(false);
  scripted = {reply(200, R"({"response":"AAEC"})"), reply(408, "", "Request Timeout")};
  keep(c.honkHorn(comet()));
  keep(c.honkHorn(comet()));
  ASSERT_EQ(texts.size(), 4u);

  // The private key as its file holds it, and the session's keys as the signer derives them.
  const std::string pem = simtest::privatePem(signer->key());
  std::vector<std::string> secrets;
  // Starts after the BEGIN line and takes the text line by line, 64 characters and a newline
  // making the step of 65. Single lines are searched for so that a partial copy of the key is
  // found too.
  for (std::size_t at = pem.find('\n') + 1; at < pem.rfind("-----END"); at += 65) {
    secrets.push_back(pem.substr(at, 64));
  }
  const Json state = car->state(sim::Clock::now());
  for (const char* domain : {"VEHICLE_SECURITY", "INFOTAINMENT"}) {
    std::string point;
    const std::string hex = state.at("domains").at(domain).at("public_key").get<std::string>();
    // Two hex digits make one byte, for example "a1" gives 161, since the key agreement takes the
    // point as raw bytes.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      point += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    // Repeats the signer's own derivation: its private key and the car's public point give a
    // shared secret, from which the keys of that domain's session follow.
    const auto keys = vcp::deriveSessionKeys(signer->key().sharedKey(point).value()).value();
    for (std::string_view key :
         {keys.shared.view(), keys.sessionInfo.view(), keys.command.view()}) {
      for (std::string& form : formsOf(key)) secrets.push_back(std::move(form));
    }
  }
  // Guards against a search that looks for nothing: two domains with three keys in three forms
  // make 18 entries, and the lines of the PEM text must bring at least two more.
  ASSERT_GE(secrets.size(), 20u);
  for (const std::string& text : texts) {
    for (const std::string& secret : secrets) {
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace tesla
