// Start-up and the advertisement, through the real binary and the Keybase simulator.
#include <csignal>
#include <regex>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using harness::Bot;
using harness::Json;
using harness::KeybaseSim;

// Both cases must end alike: status 255, the one line as the bot's whole output, and nothing
// advertised. A missing program is thus reported in the same words as a missing login.
TEST(Startup, RefusesToRunWithoutASignedInKeybase) {
  struct Case {
    const char* name;
    bool signedOut;
    bool noKeybaseOnPath;
  } cases[] = {{"signed out", true, false}, {"no keybase program", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new simulator in each pass, so the logout of the first case does not carry over into the
    // second.
    KeybaseSim keybase;
    if (c.signedOut) keybase.sim({"logout"});
    std::map<std::string, std::string> env;
    if (c.noKeybaseOnPath) env["PATH"] = "/nonexistent";
    // No Tesla simulator is passed: the bot must stop before it could need one.
    Bot bot(keybase, nullptr, env);
    EXPECT_EQ(bot.waitExit(), 255);
    EXPECT_EQ(bot.output(), "Not logged into keybase, but keybase option set.\n");
    EXPECT_FALSE(keybase.adverts().is_object()) << "advertised before the check";
  }
}

// Compares the whole advertisement as one JSON value, so a changed word, a missing command or
// another order in the catalogue fails the test.
TEST(Startup, AdvertisesTheCatalogueUnderItsAlias) {
  KeybaseSim keybase;
  Bot bot(keybase);
  // The bot advertises while it starts, so adverts() is read only after this wait.
  bot.waitReady();
  const std::vector<std::array<const char*, 3>> catalogue = {
      {"authenticate", "Authenticate with Tesla, please use exploding message.",
       "you@example.com S3cr3t!!"},
      {"reset", "reset bot data", ""},
      {"list", "list account vehicles", ""},
      {"honk", "honk your vehicle horn", ""},
      {"charge", "charge status", ""},
      {"flash", "flash your lights", ""},
      {"climate", "Set the climate temp, or turn 'on' or 'off'", "64"},
      {"temp", "Get current temp state/settings", ""},
      {"lock", "Lock your vehicle", ""},
      {"unlock", "Unlock your vehicle", ""},
      {"enablestart", "Enable starting your vehicle", "accept S3cr3t!!"},
      {"disablestart", "Remove your password from KVStore", ""},
      {"start", "Start your vehicle, if enabled", ""},
      {"trunk", "Open your trunk, front or rear", "front"},
      {"startcharge", "Start charging (if plugged in)", ""},
      {"stopcharge", "Stop charging (if plugged in)", ""},
      {"in", "Delay a command to run at another time.", "2h3m startcharge"},
  };
  Json expected = {{"alias", "Corvane"}, {"advertisements", Json::array()}};
  for (const auto& [name, description, usage] : catalogue) {
    // One advertisement for each command: `commands` is an array holding a single object, not one
    // array with the whole catalogue.
    expected["advertisements"].push_back(
        {{"type", "public"},
         {"commands", {{{"name", name}, {"description", description}, {"usage", usage}}}}});
  }
  EXPECT_EQ(keybase.adverts(), expected);
}

// The log's first line says what started and how it answers; its last, that it stopped and why.
// Neither is posted to the log channel. The clear replies advertise three commands more.
TEST(Startup, TheLogSaysWhatStartedAndThatItStopped) {
  KeybaseSim keybase;
  Bot bot(keybase, nullptr, {{"CORVANE_REPLIES", "clear"}, {"CORVANE_CONTACT", "@ops"}});
  bot.waitReady();
  std::vector<std::string> names;
  const Json adverts = keybase.adverts();
  for (const Json& a : adverts["advertisements"]) {
    names.push_back(a["commands"][0]["name"].get<std::string>());
  }
  ASSERT_EQ(names.size(), 20u);
  EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
            (std::vector<std::string>{"help", "pending", "cancel"}));
  const std::regex started("\\] Info: Corvane " CORVANE_PROJECT_VERSION
                           " starts: replies clear; settings from the environment: [A-Z_, ]*"
                           "CORVANE_CONTACT, CORVANE_REPLIES[A-Z_, ]*; the others built in\n");
  EXPECT_TRUE(std::regex_search(bot.logFile(), started)) << bot.logFile();
  EXPECT_EQ(bot.stop(), 128 + SIGTERM) << "ended by the signal, as without the stop line";
  const std::string log = bot.logFile();
  EXPECT_NE(log.find("] Info: Corvane stops: SIGTERM\n"), std::string::npos) << log;
  EXPECT_EQ(log.rfind("] Info: Corvane stops: SIGTERM\n") + 31, log.size()) << "the last line";
  for (const Json& e : keybase.outbox()) {
    const std::string body = e.value("body", "");
    EXPECT_EQ(body.find("Corvane stops"), std::string::npos) << body;
    EXPECT_EQ(body.find(" starts: "), std::string::npos) << body;
  }
}

}  // namespace
