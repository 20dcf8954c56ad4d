#pragma once
// In-process handler tests: the handlers' context holds a recording chat, settings that reach a
// fake Tesla service and a logger with no sink but a capture, so a test calls the dispatch as the
// listener does, waits until every task has run, and checks the exact chat calls, log lines and
// Tesla requests.
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "bot/context.h"
#include "bot/dispatch.h"
#include "fake_chat.h"
#include "fake_tesla.h"
#include "tesla/auth_token.h"

namespace bottest {

using Lines = std::vector<std::string>;

inline const std::string kConv = "conv1";
inline const std::string kTeam = "quillmoor.family";
inline constexpr std::uint64_t kMessageId = 42;
inline const std::string kRocketId = "1514029006966957156";
inline const std::string kCometId = "3744071296011844208";
inline const std::string kRocket = "/api/1/vehicles/" + kRocketId;
inline const std::string kComet = "/api/1/vehicles/" + kCometId;
// The account the fake sign-in knows, and the token it hands out.
inline const std::string kOwner = "owner@example.com";
inline const std::string kOwnerPassword = "p&#%+w0rd";
inline const std::string kMfaOwner = "mfa@example.com";
inline const std::string kMfaPassword = "mfa-pass";
tesla::AuthToken signedInToken();

// Replies built from the real samples of tests/fixtures/tesla, with the keys a case needs set.
// The account's cars: Rocket (Fahrenheit display, plugged in) and Comet (Celsius, unplugged).
Json vehicleList(const std::vector<std::tuple<std::uint64_t, std::string, std::string>>& cars);
Json chargeState(const Json& patch);
Json climateState(const Json& patch);
Json guiSettings(const std::string& units);
Json rocketCharge();   // 78 % (197.95 mi), stopped, 95 min to full, SAE cable, port open
Json rocketClimate();  // set to 22.0 °C, 20.5 °C inside, off

// The chat lines with the due times at their ends cut off: "send: I will run x at Mar  5
// 14:07:09" reads "send: I will run x".
Lines withoutDueTimes(const Lines& lines);

// "There was an error honking your horn." + the common tail, with the tracker named as
// the fixture names it: failure("...", 1) ends in "with code <tracker 1>".
std::string failure(const std::string& sentence, int tracker = 1);

class HandlerTest : public ::testing::Test {
 private:
  struct Shared {
    std::mutex mu;
    Lines log;
    Lines channel;
    Lines signIns;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();

 protected:
  HandlerTest();
  ~HandlerTest() override;

  // Tesla's answers of a new fixture: the two cars and their states, every command done.
  void cannedTesla();
  // A team with nothing stored and no failure switched on, and nothing seen yet; for the rows
  // of a table. Tesla's answers stay.
  void fresh();

  keybase::ChatMessage message(const std::string& text, bool ephemeral = false) const;
  // Hands the message to the dispatch, as the listener does, and waits until every task it led
  // to has run (a delayed command due by then included).
  void say(const std::string& text, bool ephemeral = false);
  void say(const keybase::ChatMessage& m);
  static void settle();

  // The clear replies (CORVANE_REPLIES=clear), with their catalogue.
  void useClearReplies();

  // Stores a token the fake Tesla service accepts.
  void link(const std::string& access = "owner-access",
            const std::string& refresh = "owner-refresh",
            const std::string& expiry = "0001-01-01T00:00:00Z");

  // What the bot did in the chat since the last look: sends, reactions, deletions and store
  // writes, in order (reads of the store are left out: chatCalls() has them too). Trackers read
  // "<tracker N>", numbered as first seen, the same in the log.
  Lines chatOut();
  Lines chatCalls();
  // The log lines since the last look as "Level: message", sorted (log tasks run in any order).
  Lines logged();
  // What of those lines the log channel would post since the last look, as its sink words them
  // after the program's name: "@everyone Error: <tracker 1>: ..." or "Warning: ...", sorted.
  // The file and standard output keep every line logged().
  Lines channelLog();
  // Tesla requests since the last look ("GET /api/1/vehicles", ...).
  Lines teslaRequests() { return tesla.take(); }
  // Sign-ins since the last look, as "user password".
  Lines signIns();

  std::shared_ptr<FakeChat> chat;
  FakeTesla tesla;
  // What the handlers get: `chat`, a logger that only captures, settings whose Tesla clients and
  // sign-in reach `tesla`, and the catalogue. A test changes its settings before it speaks.
  bot::Context context;

 private:
  bot::Settings fakeTeslaSettings();
  std::string named(std::string text);
  // The lines of one of the capture's lists since the last look, trackers named, sorted.
  Lines takeLines(Lines Shared::*which);

  std::vector<std::string> trackers_;
};

}  // namespace bottest
