// The bot's signer against the simulated car's code, in-process: every command reaches the car
// as the REST command it stands for, sessions are reused, and each fault the car can raise is
// recovered from, or reported, as the protocol says. The clocks are the test's: the car's and
// the signer's advance together, and a busy car's pause is recorded, not slept.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "sim/tesla/car.h"
#include "tesla/vcp/signer.h"
#include "tests/sim/tesla/car_test_support.h"

namespace {

using namespace std::chrono_literals;
namespace vcp = tesla::vcp;
using vcp::Command;
using vcp::CommandKind;
using vcp::Outcome;

// Runs the signer and the simulated car in one process, joined by a transport that is a plain
// function call. A test sends a command through the signer; the transport hands the message to the
// car at the test's time, the car's executor notes the command and answers with `verdict`, and the
// car's record of the request is kept. Tests then compare the trail of records, the counters in it
// and the pauses asked for. Faults come from the car's own switches or from a wrapped transport
// that loses, alters or replaces messages.
constexpr const char* kVin = "5YJ3E1EA7KF317402";

// The members that the signer's clock and pause use are declared before the signer, so they exist
// when it is built and outlive it. SetUp enrolls the default signer's key; a test that builds
// another signer with a new key has to enroll that one itself.
class CarSigner : public ::testing::Test {
 protected:
  std::mutex mutex;  // guards what the car's executor and the transport record
  // Time passed since both start points. A test adds to it by hand and the signer's pause adds to
  // it too, so the two clocks cannot drift apart unless the car's is skewed on purpose.
  std::chrono::milliseconds elapsed{0};
  const sim::TimePoint carStart = sim::Clock::now();
  const vcp::SteadyTime signerStart = vcp::SteadyClock::now();
  std::unique_ptr<sim::Car> car = sim::Car::create(kVin, carStart).value();
  std::vector<std::chrono::milliseconds> pauses;
  std::vector<sim::CarCommand> ran;
  std::vector<sim::Json> records;
  // The default value counts as success: tests that expect ok() leave it alone. Once set to
  // {false, reason} it stays in force for later commands of the same test.
  sim::CommandOutcome verdict;  // what the car's executor answers

  // The callbacks capture `this`, so signers built from separate calls share one clock and one
  // list of pauses. They lock because a signer may be used from several threads.
  vcp::SignerOptions options() {
    vcp::SignerOptions o;
    o.clock = [this] {
      std::lock_guard lock(mutex);
      return signerStart + elapsed;
    };
    // Moving `elapsed` by the requested time gives later signing the same clock reading a real
    // sleep would have given.
    o.pause = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(mutex);
      pauses.push_back(d);
      elapsed += d;
    };
    return o;
  }

  std::unique_ptr<vcp::Signer> signer = makeSigner(options());

  // A new key is generated on each call, so a signer made here is a stranger to the car until its
  // public point is enrolled.
  static std::unique_ptr<vcp::Signer> makeSigner(vcp::SignerOptions o) {
    return std::make_unique<vcp::Signer>(vcp::PrivateKey::generate().value(), std::move(o));
  }

  void SetUp() override { car->enroll({signer->key().publicPoint()}); }

  // Takes the lock twice, for the time before the call and for the record after it, rather than
  // once around the whole exchange.
  vcp::Transport transport = [this](std::string_view vin,
                                    std::string_view message) -> base::Result<std::string> {
    EXPECT_EQ(vin, kVin);
    sim::TimePoint now;
    {
      std::lock_guard lock(mutex);
      now = carStart + elapsed;
    }
    // The mutex must be free here: the callback locks it again, and it is not recursive, so
    // holding it across the call would deadlock.
    auto reply = car->answer(message, now, [this](const sim::CarCommand& c) {
      std::lock_guard lock(mutex);
      ran.push_back(c);
      return verdict;
    });
    std::lock_guard lock(mutex);
    // A request that ends in a fault is recorded too, while `ran` grows just when the executor is
    // called. Handshakes and faulted tries therefore make `records` longer than `ran`.
    records.push_back(reply.record);
    return reply.message;
  };

  // Separates two kinds of failure: an error in the Result means no readable answer came back and
  // fails the test here, while a refusal or fault reported by the car is an Outcome for the caller
  // to check. With `by` null the fixture's signer sends.
  Outcome send(const Command& c, vcp::Signer* by = nullptr) {
    auto outcome = (by ? by : signer.get())->send(kVin, c, transport);
    EXPECT_TRUE(outcome) << outcome.error().message;
    return outcome ? *outcome : Outcome{};
  }
  Outcome send(CommandKind kind, vcp::Signer* by = nullptr) {
    return send(Command{.kind = kind}, by);
  }

  // The car's record of each request, "TYPE DOMAIN [command] [fault]".
  std::vector<std::string> trail() { return simtest::carTrail(records); }
};

TEST_F(CarSigner, EveryCommandReachesTheCarAsItsRestCommand) {
  const struct {
    Command command;
    const char* name;
    sim::Json params;
  } cases[] = {
      {{.kind = CommandKind::lock}, "door_lock", sim::Json::object()},
      {{.kind = CommandKind::unlock}, "door_unlock", sim::Json::object()},
      {{.kind = CommandKind::openFrontTrunk}, "actuate_trunk", {{"which_trunk", "front"}}},
      {{.kind = CommandKind::actuateRearTrunk}, "actuate_trunk", {{"which_trunk", "rear"}}},
      {{.kind = CommandKind::remoteStart}, "remote_start_drive", sim::Json::object()},
      {{.kind = CommandKind::honkHorn}, "honk_horn", sim::Json::object()},
      {{.kind = CommandKind::flashLights}, "flash_lights", sim::Json::object()},
      {{.kind = CommandKind::chargeStart}, "charge_start", sim::Json::object()},
      {{.kind = CommandKind::chargeStop}, "charge_stop", sim::Json::object()},
      {{.kind = CommandKind::climateOn}, "auto_conditioning_start", sim::Json::object()},
      {{.kind = CommandKind::climateOff}, "auto_conditioning_stop", sim::Json::object()},
      {{.kind = CommandKind::setTemperatures, .driverCelsius = 21.5F, .passengerCelsius = 19.0F},
       "set_temps",
       {{"driver_temp", 21.5}, {"passenger_temp", 19.0}}},
  };
  // The cases run in order on one signer, and the checks below pair ran[i] with cases[i], so a
  // command that is repeated or dropped shifts the rest and shows up.
  for (const auto& c : cases) {
    const Outcome o = send(c.command);
    EXPECT_TRUE(o.ok()) << c.name << ": " << o.text();
  }
  ASSERT_EQ(ran.size(), std::size(cases));
  for (std::size_t i = 0; i < ran.size(); ++i) {
    EXPECT_EQ(ran[i].name, cases[i].name);
    EXPECT_EQ(ran[i].params, cases[i].params) << cases[i].name;
  }
  // One handshake per domain, then one request per command; every answer came encrypted.
  ASSERT_EQ(records.size(), std::size(cases) + 2);
  // The first five cases, lock to remoteStart, belong to VEHICLE_SECURITY and fill records 1 to 5
  // behind the handshake at 0. The sixth, honkHorn, is the first for INFOTAINMENT, so that
  // handshake lands at 6.
  EXPECT_EQ(trail()[0], "session_info_request VEHICLE_SECURITY");
  EXPECT_EQ(trail()[6], "session_info_request INFOTAINMENT");
  for (const auto& r : records) {
    if (r["type"] == "command") {
      EXPECT_EQ(r["encrypted_response"], true);
    }
  }
}

TEST_F(CarSigner, ACachedSessionCostsOneRequestACommand) {
  EXPECT_TRUE(send(CommandKind::honkHorn).ok());
  // Two minutes is far beyond a command's ten second lifetime, yet the session stays usable. The
  // next command is signed at car time 120 and so expires at 120 + 10 = 130.
  elapsed += 120s;
  EXPECT_TRUE(send(CommandKind::flashLights).ok());
  EXPECT_TRUE(send(CommandKind::honkHorn).ok());
  EXPECT_EQ(trail(), (std::vector<std::string>{
                         "session_info_request INFOTAINMENT", "command INFOTAINMENT honk_horn",
                         "command INFOTAINMENT flash_lights", "command INFOTAINMENT honk_horn"}));
  // Record 0 is the handshake, so records 1 to 3 are the commands and carry counters 1 to 3.
  EXPECT_EQ(records[1]["counter"], 1);
  EXPECT_EQ(records[3]["counter"], 3);
  // The expiry is the car's clock at signing plus the lifetime.
  EXPECT_EQ(records[2]["expires_at"], 130);
}

TEST_F(CarSigner, ARefusalCarriesTheCarsReason) {
  // The executor is still called for a refused command; the reason travels back inside an
  // authenticated exchange, so the kind is `refused` and not `fault`.
  verdict = {false, "not_charging"};
  Outcome o = send(CommandKind::chargeStop);
  EXPECT_EQ(o.kind, Outcome::Kind::refused);
  EXPECT_EQ(o.reason, "not_charging");
  EXPECT_EQ(o.text(), "refused: not_charging");
  // The executor still answers "not_charging" here, but this domain's reply has no room for the
  // text, so the signer reports UNKNOWN.
  o = send(CommandKind::unlock);  // VCSEC says only that it could not
  EXPECT_EQ(o.kind, Outcome::Kind::refused);
  EXPECT_EQ(o.reason, "UNKNOWN");
}

TEST_F(CarSigner, AfterARebootTheSessionResyncsFromTheAttachedSessionInfo) {
  EXPECT_TRUE(send(CommandKind::honkHorn).ok());
  EXPECT_TRUE(send(CommandKind::lock).ok());
  EXPECT_TRUE(send(CommandKind::honkHorn).ok());
  // Both domains have a cached session by now, and the reboot makes both stale. Each one finds out
  // on its own next command, which is why two INCORRECT_EPOCH entries appear in the trail.
  car->reboot(std::nullopt, carStart + elapsed);
  EXPECT_TRUE(send(CommandKind::honkHorn).ok());
  EXPECT_TRUE(send(CommandKind::unlock).ok());
  EXPECT_EQ(trail(),
            (std::vector<std::string>{
                "session_info_request INFOTAINMENT", "command INFOTAINMENT honk_horn",
                "session_info_request VEHICLE_SECURITY", "command VEHICLE_SECURITY door_lock",
                "command INFOTAINMENT honk_horn", "command INFOTAINMENT INCORRECT_EPOCH",
                "command INFOTAINMENT honk_horn", "command VEHICLE_SECURITY INCORRECT_EPOCH",
                "command VEHICLE_SECURITY door_unlock"}));
  // The fault answer carries fresh session info, so the signer repeats the command at once and the
  // trail shows no new session_info_request.
  EXPECT_EQ(records[5]["session_info"], true);
  // The new epoch brought its own counter: 0, so the next command is 1.
  EXPECT_EQ(records[6]["counter"], 1);
  EXPECT_EQ(records[8]["counter"], 1);
  // Seven command requests were made, but the two with the old epoch were turned away before the
  // executor, leaving five.
  EXPECT_EQ(ran.size(), 5u);
}

TEST_F(CarSigner, AClockThatJumpedAheadIsReadAgain) {
  EXPECT_TRUE(send(CommandKind::climateOn).ok());
  // The signer still counts from the old reading, so it signs with an expiry near 10 while the
  // car's clock stands at 3600, and the car answers TIME_EXPIRED.
  car->skewClock(3600);
  EXPECT_TRUE(send(CommandKind::climateOff).ok());
  EXPECT_EQ(trail(), (std::vector<std::string>{"session_info_request INFOTAINMENT",
                                               "command INFOTAINMENT auto_conditioning_start",
                                               "command INFOTAINMENT TIME_EXPIRED",
                                               "command INFOTAINMENT auto_conditioning_stop"}));
  // The repeat uses the clock from the car's answer: 3600 at signing plus the ten second lifetime.
  EXPECT_EQ(records[3]["expires_at"], 3600 + 10);
  // A clock that fell behind leaves commands valid for longer; the car takes them.
  car->skewClock(-1000);
  EXPECT_TRUE(send(CommandKind::honkHorn).ok());
  // The handshake, climateOn, the expired try, its repeat and this command make five, so the last
  // one went through at the first try.
  EXPECT_EQ(records.size(), 5u);
}

TEST_F(CarSigner, AnUnpairedKeyIsReportedAsSuch) {
  car->refuseKeys(true);
  // No session exists yet, so the refusal comes from the handshake and no command is sent. That
  // gives a different name from the one below, though both map to `notPaired`.
  Outcome o = send(CommandKind::honkHorn);
  EXPECT_EQ(o.kind, Outcome::Kind::notPaired);
  EXPECT_EQ(o.name, "KEY_NOT_ON_WHITELIST");
  EXPECT_FALSE(o.retryable());
  EXPECT_EQ(o.text(), "KEY_NOT_ON_WHITELIST: the key is not paired with this car");

  car->refuseKeys(false);
  EXPECT_TRUE(send(CommandKind::honkHorn).ok());
  // Unpaired while a session is cached: the command itself is refused.
  car->refuseKeys(true);
  // The cached session skips the handshake, so the car meets the unknown key on the command and
  // answers with a message fault. The signer drops the session, which the extra handshake in the
  // trail proves.
  o = send(CommandKind::honkHorn);
  EXPECT_EQ(o.kind, Outcome::Kind::notPaired);
  EXPECT_EQ(o.fault, vcp::MessageFault::unknownKeyId);
  EXPECT_EQ(o.name, "UNKNOWN_KEY_ID");
  // Paired again: a fresh handshake, then the command.
  car->refuseKeys(false);
  EXPECT_TRUE(send(CommandKind::honkHorn).ok());
  EXPECT_EQ(trail(), (std::vector<std::string>{
                         "session_info_request INFOTAINMENT KEY_NOT_ON_WHITELIST",
                         "session_info_request INFOTAINMENT", "command INFOTAINMENT honk_horn",
                         "command INFOTAINMENT UNKNOWN_KEY_ID", "session_info_request INFOTAINMENT",
                         "command INFOTAINMENT honk_horn"}));
}

TEST_F(CarSigner, ABusyCarIsAskedAgainAfterAPause) {
  car->answerBusy(1);
  EXPECT_TRUE(send(CommandKind::flashLights).ok());
  // The recorded request for a pause is the sole sign of waiting; the test itself does not sleep.
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{1000ms}));
  EXPECT_EQ(trail(), (std::vector<std::string>{"session_info_request INFOTAINMENT",
                                               "command INFOTAINMENT BUSY",
                                               "command INFOTAINMENT flash_lights"}));
  // One send makes three tries with two pauses between them, so this uses three of the five busy
  // answers. The records go from 3 to 6 with no new handshake, and `ran` keeps the single flash
  // from before.
  car->answerBusy(5);
  const Outcome o = send(CommandKind::flashLights);
  EXPECT_EQ(o.kind, Outcome::Kind::busy);
  EXPECT_EQ(o.name, "BUSY");
  EXPECT_TRUE(o.retryable());
  EXPECT_EQ(pauses.size(), 3u);  // two more, then it gave up
  EXPECT_EQ(records.size(), 6u);
  EXPECT_EQ(ran.size(), 1u);
}

TEST_F(CarSigner, EncryptedAnswersAsTheCarPleases) {
  verdict = {false, "is_charging"};
  // The signer asks for encryption by default, but the car answers in the clear. The signer must
  // still read the reason from such an answer.
  car->setResponseEncryption(sim::ResponseEncryption::ignored);  // firmware before 2024.38
  Outcome o = send(CommandKind::chargeStart);
  EXPECT_EQ(o.reason, "is_charging");
  EXPECT_EQ(records.back()["encrypted_response"], false);
  car->setResponseEncryption(sim::ResponseEncryption::whenAsked);
  o = send(CommandKind::chargeStart);
  EXPECT_EQ(o.reason, "is_charging");
  EXPECT_EQ(records.back()["encrypted_response"], true);

  // A car that demands encryption, and a signer that does not ask for it.
  car->setResponseEncryption(sim::ResponseEncryption::required);
  // The copy keeps the test's clock and pause callbacks and changes one setting.
  vcp::SignerOptions plain = options();
  plain.encryptResponses = false;
  auto other = makeSigner(plain);
  // Both keys are passed, so the fixture's signer can go on with its session after the second one
  // is added.
  car->enroll({signer->key().publicPoint(), other->key().publicPoint()});
  o = send(CommandKind::chargeStart, other.get());
  EXPECT_EQ(o.kind, Outcome::Kind::fault);
  EXPECT_EQ(o.name, "REQUIRES_RESPONSE_ENCRYPTION");
  EXPECT_FALSE(o.retryable());
  // The same car still serves a signer that asks for encryption, so the fault above came from that
  // signer's setting and not from the car's state.
  EXPECT_EQ(send(CommandKind::chargeStart).reason, "is_charging");
}

// Two copies of one private key, as two processes holding the same key file would have.
std::pair<vcp::PrivateKey, vcp::PrivateKey> twoCopiesOfAKey() {
  // One PEM text is parsed twice, giving two independent key objects with the same public point.
  const std::string pem = simtest::privatePem(vcp::PrivateKey::generate().value());
  // An empty text means writing the key failed; checking it here names the cause before the parse
  // below is unwrapped.
  EXPECT_FALSE(pem.empty());
  return {vcp::PrivateKey::fromPem(pem).value(), vcp::PrivateKey::fromPem(pem).value()};
}

TEST_F(CarSigner, TwoProcessesWithOneKeyShareTheCarsCounters) {
  auto [first, second] = twoCopiesOfAKey();
  ASSERT_EQ(first.publicPoint(), second.publicPoint());
  vcp::Signer a(std::move(first), options());
  vcp::Signer b(std::move(second), options());
  // One enrollment covers both signers, because the car knows a key by its public point and theirs
  // are equal.
  car->enroll({a.key().publicPoint()});
  EXPECT_TRUE(send(CommandKind::lock, &a).ok());
  EXPECT_TRUE(send(CommandKind::unlock, &a).ok());
  // The second starts its session where the car's counter stands.
  EXPECT_TRUE(send(CommandKind::lock, &b).ok());
  // The first is now behind, which VCSEC refuses; the session info it attaches moves it on.
  EXPECT_TRUE(send(CommandKind::unlock, &a).ok());
  EXPECT_EQ(
      trail(),
      (std::vector<std::string>{
          "session_info_request VEHICLE_SECURITY", "command VEHICLE_SECURITY door_lock",
          "command VEHICLE_SECURITY door_unlock", "session_info_request VEHICLE_SECURITY",
          "command VEHICLE_SECURITY door_lock", "command VEHICLE_SECURITY INVALID_TOKEN_OR_COUNTER",
          "command VEHICLE_SECURITY door_unlock"}));
  // `a` used counters 1 and 2, so `b` starts with 3. `a` knows nothing of that and also sends 3,
  // which the car has already seen; after the resync it sends 4.
  EXPECT_EQ(records[4]["counter"], 3);
  EXPECT_EQ(records[5]["counter"], 3);
  EXPECT_EQ(records[6]["counter"], 4);
}

TEST_F(CarSigner, ALostAnswerLeavesTheCounterMovedOn) {
  EXPECT_TRUE(send(CommandKind::lock).ok());
  bool lose = true;
  vcp::Transport losing = [&](std::string_view vin,
                              std::string_view message) -> base::Result<std::string> {
    // The request is delivered before the answer is dropped, so the car runs the unlock and moves
    // its counter to 2 although the caller sees an error.
    auto reply = transport(vin, message);
    if (lose) return base::fail("the connection dropped");
    return reply;
  };
  auto failed = signer->send(kVin, Command{.kind = CommandKind::unlock}, losing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "the connection dropped");
  lose = false;
  EXPECT_TRUE(signer->send(kVin, Command{.kind = CommandKind::lock}, losing)->ok());
  // Reusing 2 would be refused as already seen. The signer has to treat a counter as spent once
  // the message has left.
  EXPECT_EQ(records.back()["counter"], 3);
  // The unlock whose answer was lost counts as well: lock, unlock, lock.
  EXPECT_EQ(ran.size(), 3u);
}

TEST_F(CarSigner, AGarbledAnswerEndsTheCommandAndTheSession) {
  EXPECT_TRUE(send(CommandKind::honkHorn).ok());
  vcp::Transport garbled = [&](std::string_view vin,
                               std::string_view message) -> base::Result<std::string> {
    auto reply = transport(vin, message);
    std::string bytes = *reply;
    // Flipping one bit of the last byte is enough to make the answer unusable.
    bytes.back() ^= 1;
    return bytes;
  };
  // The result is an error and not an Outcome, since nothing in the answer can be relied on, and
  // the signer does not repeat the command by itself.
  EXPECT_FALSE(signer->send(kVin, Command{.kind = CommandKind::honkHorn}, garbled));
  EXPECT_TRUE(send(CommandKind::honkHorn).ok());
  EXPECT_EQ(trail().back(), "command INFOTAINMENT honk_horn");
  // Records 0 to 2 are the handshake and two honks, the second with the damaged answer. The
  // handshake at 3 shows that the cached session was thrown away.
  EXPECT_EQ(trail()[3], "session_info_request INFOTAINMENT");
}

TEST_F(CarSigner, AWaitInTheMessageStatusIsABusyCar) {
  EXPECT_TRUE(send(CommandKind::honkHorn).ok());
  // How many answers still get the wait status. The first pass sees 1 and alters the answer; the
  // second sees 0 and lets it through.
  int waits = 1;
  vcp::Transport waiting = [&](std::string_view vin,
                               std::string_view message) -> base::Result<std::string> {
    auto reply = transport(vin, message);
    if (waits-- <= 0) return reply;
    // The operation status is not authenticated; the encrypted answer still reads.
    auto m = vcp::decodeRoutableMessage(*reply).value();
    m.status = vcp::MessageStatus{.operationStatus = vcp::OperationStatus::wait};
    return vcp::encode(m);
  };
  EXPECT_TRUE(signer->send(kVin, Command{.kind = CommandKind::honkHorn}, waiting)->ok());
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{1000ms}));
  // One honk before, then two for the single send: the car had already run the command when its
  // answer was marked as a wait, so asking again ran it a second time.
  EXPECT_EQ(ran.size(), 3u);
}

TEST_F(CarSigner, SessionInfoAloneForACommandSendsItAgain) {
  EXPECT_TRUE(send(CommandKind::honkHorn).ok());
  // The car's session info for the command's uuid, and nothing about the command.
  bool once = true;
  vcp::Transport infoOnly = [&](std::string_view vin,
                                std::string_view message) -> base::Result<std::string> {
    if (!once) return transport(vin, message);
    once = false;
    // Starts from the signer's own message so that the uuid and domain stay the same, then turns
    // it into a session info request. The signature belongs to the command, so it is removed.
    auto m = vcp::decodeRoutableMessage(message).value();
    m.payloadKind = vcp::PayloadKind::sessionInfoRequest;
    m.sessionInfoRequest.publicKey = signer->key().publicPoint();
    m.signatureData.reset();
    return transport(vin, vcp::encode(m));
  };
  EXPECT_TRUE(signer->send(kVin, Command{.kind = CommandKind::flashLights}, infoOnly)->ok());
  // The third entry is the altered command: the car saw a request for session info, and the signer
  // then sent the command in full.
  EXPECT_EQ(trail(),
            (std::vector<std::string>{
                "session_info_request INFOTAINMENT", "command INFOTAINMENT honk_horn",
                "session_info_request INFOTAINMENT", "command INFOTAINMENT flash_lights"}));
}

TEST_F(CarSigner, CommandsToOneDomainLeaveInCounterOrder) {
  constexpr int kThreads = 8;
  constexpr int kEach = 10;
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Neighbouring threads start on different kinds and each one alternates, so both domains
        // are busy at once. Half of the 80 commands, 40, go to each.
        const CommandKind kind = (t + i) % 2 == 0 ? CommandKind::lock : CommandKind::honkHorn;
        auto o = signer->send(kVin, Command{.kind = kind}, transport);
        // Failures are counted by their absence: a send that gives an error or a result other than
        // ok leaves `done` short of 80.
        if (o && o->ok()) ++done;
      }
    });
  }
  // After the joins nothing else touches `records`, so the loop below reads it without the mutex.
  for (auto& t : threads) t.join();
  EXPECT_EQ(done.load(), kThreads * kEach);
  // No fault at all: VCSEC, which takes counters only in order, saw them in order.
  std::map<std::string, int> last;
  for (const auto& r : records) {
    EXPECT_FALSE(r.contains("fault")) << r.dump();
    if (r["type"] != "command") continue;
    const std::string domain = r["domain"].get<std::string>();
    // A missing domain starts at 0 in the map, so its first counter must be 1 and each later one
    // exactly one more. The transport adds a record after the car has answered, so a request that
    // overtook another in its domain would break this too.
    EXPECT_EQ(r["counter"].get<int>(), last[domain] + 1) << domain;
    last[domain] = r["counter"].get<int>();
  }
  EXPECT_EQ(last["VEHICLE_SECURITY"] + last["INFOTAINMENT"], kThreads * kEach);
}

}  // namespace
