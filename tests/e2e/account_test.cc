// Linking and unlinking a Tesla account, and what a command finds in the team's store.
#include "tesla/auth_token.h"
#include "tesla_fixture.h"

namespace {

using namespace e2e;

constexpr const char* kReminder =
    "Please remember to delete your message after we have authenticated!";
constexpr const char* kInvalid =
    "Invalid input for command authenticate. Requires username and password. This information "
    "is not stored in keybase, or logged.";

class Account : public TeslaBot {};

TEST_F(Account, LinkingSignsInStoresTheTokenAndRemovesTheMessage) {
  auto posted = say("!auth owner@example.com p&#%+w0rd");
  std::vector<Json> got = keybase.waitOutbox(4, posted.conv);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0]["body"], kReminder);
  EXPECT_EQ(got[1]["method"], "reaction");
  EXPECT_EQ(got[1]["body"], ":car:");
  EXPECT_EQ(got[1]["message_id"], posted.id);
  EXPECT_EQ(got[2]["method"], "delete");
  EXPECT_EQ(got[2]["message_id"], posted.id);
  EXPECT_EQ(got[3]["body"], "You're all set!");

  auto token = tesla::decodeAuthToken(keybase.kvGet(kTeam, "authtok"));
  ASSERT_TRUE(token && *token);
  EXPECT_FALSE((*token)->AccessToken.empty());
  EXPECT_FALSE((*token)->RefreshToken.empty());
  EXPECT_FALSE((*token)->Expiry.isZero());
  EXPECT_EQ(replies("!list").size(), 1u) << "the stored token works";
  EXPECT_NE(bot.logFile().find("] Debug: Token created for alice\n"), std::string::npos);
}

TEST_F(Account, AnExplodingMessageGetsNoReminder) {
  auto posted = say("!authenticate owner@example.com p&#%+w0rd", /*ephemeral=*/true);
  std::vector<Json> got = keybase.waitOutbox(3, posted.conv);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]["method"], "reaction");
  EXPECT_EQ(got[2]["body"], "You're all set!");
}

TEST_F(Account, AlreadyLinkedTeamsGetOneSentence) {
  link();
  EXPECT_EQ(
      replies("!auth whatever"),
      std::vector<std::string>{"You have already authenticated (please use !reset to reset."});
}

TEST_F(Account, WrongWordCountsAreRefusedWithoutSigningIn) {
  for (const char* text : {"!auth", "!auth owner@example.com", "!auth owner@example.com p w",
                           "!auth owner@example.com  p", "!auth owner@example.com p "}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(replies(text, 2), (std::vector<std::string>{kReminder, kInvalid}));
  }
  EXPECT_TRUE(carRequests("/oauth2/").empty());
}

TEST_F(Account, FailedSignInsAreReportedAndNothingIsStored) {
  for (const char* text :
       {"!auth owner@example.com wrong-password", "!auth mfa@example.com mfa-pass"}) {
    SCOPED_TRACE(text);
    std::vector<std::string> got = replies(text, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], kReminder);
    EXPECT_EQ(withoutTracker(got[1]),
              "There was an error logging in. Contact @dovrek42 for more information");
    EXPECT_NE(loggedError(got[1]).find("Tesla sign-in failed"), std::string::npos);
  }
  EXPECT_EQ(keybase.kvGet(kTeam, "authtok"), "");
  EXPECT_EQ(bot.logFile().find("wrong-password"), std::string::npos);
  EXPECT_NE(bot.logFile().find("] Critical: Tesla sign-in failed"), std::string::npos)
      << "the sign-in's own error line is logged at the critical level";
}

TEST_F(Account, AFailedPutKeepsTheMessage) {
  keybase.fault({"--op", "kvstore.put", "--team", kTeam, "--code", "2761", "--message", "no"});
  auto posted = say("!auth owner@example.com p&#%+w0rd");
  std::vector<std::string> got = repliesIn(posted.conv, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(withoutTracker(got[1]),
            "There was an error storing your auth token. Contact @dovrek42 for more information");
  EXPECT_EQ(loggedError(got[1]), "no");
  EXPECT_EQ(keybase.outbox(posted.conv).size(), 2u) << "no reaction, no deletion";
}

TEST_F(Account, ResetForgetsTokenAndStartPasswordSilently) {
  link();
  keybase.kvPut(kTeam, "startPass", "secret");
  EXPECT_TRUE(replies("!reset", 0).empty());
  EXPECT_EQ(keybase.kvGet(kTeam, "authtok"), "");
  EXPECT_EQ(keybase.kvGet(kTeam, "startPass"), "");
  EXPECT_TRUE(replies("!reset", 0).empty()) << "nothing stored is no error";
  EXPECT_EQ(replies("!honk"), std::vector<std::string>{"You are not authenticated."});
}

TEST_F(Account, AFailingResetIsReported) {
  link();
  keybase.fault({"--op", "kvstore.del", "--team", kTeam, "--code", "2760", "--message", "busy"});
  std::vector<std::string> got = replies("!reset");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(withoutTracker(got[0]),
            "There was an error resetting your authentication. Contact @dovrek42 for more "
            "information");
  EXPECT_EQ(loggedError(got[0]), "busy");
}

TEST_F(Account, WhatTheStoreHoldsDecidesTheAnswer) {
  struct Case {
    const char* name;
    std::string stored;  // empty: nothing stored
    std::string reply;   // without its tracker
    bool kvGetFails = false;
  } cases[] = {
      {"nothing stored", "", "You are not authenticated."},
      {"garbage", "not json",
       "There was an retrieving token from KVStore. Contact @dovrek42 for more information"},
      {"null", "null", "There was an error logging in. Contact @dovrek42 for more information"},
      {"empty object", "{}",
       "There was an error listing vehicles. Contact @dovrek42 for more information"},
      {"failed get", "{}", "You are not authenticated.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness::KeybaseSim kb;
    if (!c.stored.empty()) kb.kvPut(kTeam, "authtok", c.stored);
    if (c.kvGetFails) kb.fault({"--op", "kvstore.get", "--team", kTeam, "--code", "2623"});
    harness::Bot b(kb, &tesla);
    b.waitReady();
    harness::Post how;
    how.team = kTeam;
    auto posted = kb.post("!list", how);
    kb.waitOutbox(1, posted.conv);
    std::vector<std::string> got = kb.sentBodies(posted.conv);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(withoutTracker(got[0]), c.reply);
  }
  harness::KeybaseSim kb;
  harness::Bot b(kb, &tesla);
  b.waitReady();
  kb.kvPut(kTeam, "authtok", "null");
  harness::Post how;
  how.team = kTeam;
  auto posted = kb.post("!list", how);
  kb.waitOutbox(1, posted.conv);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (b.logFile().find("an OAuth2 token must be provided") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(b.logFile().find(": an OAuth2 token must be provided"), std::string::npos);
}

TEST_F(Account, AnExpiredTokenIsRenewedButNotWrittenBack) {
  link("stale-access", "owner-refresh", "2020-01-01T00:00:00Z");
  const std::string stored = keybase.kvGet(kTeam, "authtok");
  std::vector<std::string> got = replies("!list");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rfind("Detected vehicles for account: ```", 0), 0u) << got[0];
  EXPECT_EQ(carRequests("/oauth2/v3/token").size(), 1u);
  EXPECT_EQ(keybase.kvGet(kTeam, "authtok"), stored);
}

}  // namespace
