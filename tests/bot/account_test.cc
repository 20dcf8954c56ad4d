// Linking and unlinking a Tesla account, and what a command finds in the team's store.
#include "bot/login.h"
#include "handler_fixture.h"
#include "tesla/auth_token.h"

namespace {

using namespace bottest;

const std::string kReminder =
    "send: Please remember to delete your message after we have authenticated!";
const std::string kInvalid =
    "send: Invalid input for command authenticate. Requires username and password. This "
    "information is not stored in keybase, or logged.";

class Account : public HandlerTest {};

TEST_F(Account, LinkingSignsInStoresTheTokenAndRemovesTheMessage) {
  say("!auth " + kOwner + " " + kOwnerPassword);
  EXPECT_EQ(chatOut(),
            (Lines{kReminder, "kvPut authtok = " + tesla::encodeAuthToken(signedInToken()),
                   "react 42 :car:", "delete 42", "send: You're all set!"}));
  EXPECT_EQ(signIns(), Lines{kOwner + " " + kOwnerPassword});
  EXPECT_EQ(logged(), Lines{"Debug: Token created for alice"});
  EXPECT_EQ(teslaRequests(), Lines{}) << "a fresh token needs no renewal";

  say("!list");
  EXPECT_EQ(chatOut().size(), 1u) << "the stored token works";
  std::vector<tesla::HttpRequest> sent = tesla.takeRaw();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].url, "https://owner.test/api/1/vehicles");
  EXPECT_NE(
      std::find(sent[0].headers.begin(), sent[0].headers.end(),
                std::pair<std::string, std::string>{"Authorization", "Bearer signed-in-access"}),
      sent[0].headers.end());
}

TEST_F(Account, AnExplodingMessageGetsNoReminder) {
  say("!authenticate " + kOwner + " " + kOwnerPassword, /*ephemeral=*/true);
  EXPECT_EQ(chatOut(), (Lines{"kvPut authtok = " + tesla::encodeAuthToken(signedInToken()),
                              "react 42 :car:", "delete 42", "send: You're all set!"}));
}

TEST_F(Account, AlreadyLinkedTeamsGetOneSentence) {
  link();
  for (bool ephemeral : {false, true}) {
    say("!auth whatever", ephemeral);
    EXPECT_EQ(chatOut(),
              Lines{"send: You have already authenticated (please use !reset to reset."});
  }
  EXPECT_EQ(signIns(), Lines{});
  EXPECT_EQ(logged(), Lines{});
}

TEST_F(Account, WrongWordCountsAreRefusedWithoutSigningIn) {
  for (const std::string text : {"!auth", "!auth owner@example.com", "!auth owner@example.com p w",
                                 "!auth owner@example.com  p", "!auth owner@example.com p "}) {
    SCOPED_TRACE(text);
    say(text);
    EXPECT_EQ(chatOut(), (Lines{kReminder, kInvalid}));
    say(text, /*ephemeral=*/true);
    EXPECT_EQ(chatOut(), Lines{kInvalid});
  }
  EXPECT_EQ(signIns(), Lines{});
  EXPECT_EQ(logged(), Lines{});
}

TEST_F(Account, FailedSignInsAreReportedAndNothingIsStored) {
  struct Case {
    std::string user, password, error;
  } cases[] = {
      {kOwner, "wrong-password", "Tesla sign-in failed: wrong username or password"},
      {kMfaOwner, kMfaPassword, "Tesla sign-in failed: the passcode was not accepted"},
  };
  int tracker = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    say("!auth " + c.user + " " + c.password);
    ++tracker;
    EXPECT_EQ(chatOut(),
              (Lines{kReminder, "send: " + failure("There was an error logging in.", tracker)}));
    EXPECT_EQ(signIns(), Lines{c.user + " " + c.password});
    // The sign-in's own error line at the critical level, then the report's.
    EXPECT_EQ(logged(), (Lines{"Critical: " + c.error,
                               "Error: <tracker " + std::to_string(tracker) + ">: " + c.error}));
  }
  EXPECT_EQ(chat->stored("authtok"), "");
}

TEST_F(Account, TheSecondFactorIsAlwaysAnsweredWithNothing) {
  auto answer = bot::noDevice({{.id = "abc123", .name = "Device #1"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->first.id, "");
  EXPECT_EQ(answer->first.name, "");
  EXPECT_EQ(answer->second, "");
}

TEST_F(Account, FailedStoreCallsAreReported) {
  struct Case {
    const char* name;
    std::string op;
    std::string text;
    bool linkFirst;
    Lines chat;
    Lines log;
  } cases[] = {
      {"a failed put while linking keeps the message",
       "kvPut",
       "!auth " + kOwner + " " + kOwnerPassword,
       false,
       {kReminder, "kvPut authtok = " + tesla::encodeAuthToken(signedInToken()) + " (failed)",
        "send: " + failure("There was an error storing your auth token.")},
       {"Debug: Token created for alice", "Error: <tracker 1>: store refused"}},
      {"a failed reset leaves the remote-start password",
       "kvDelete",
       "!reset",
       true,
       {"kvDelete authtok (failed)",
        "send: " + failure("There was an error resetting your authentication.")},
       {"Error: <tracker 1>: store refused"}},
      {"a failed deletion of the password",
       "kvDelete",
       "!disable",
       true,
       {"kvDelete startPass (failed)",
        "send: " + failure("There was an error deleting your password.")},
       {"Error: <tracker 1>: store refused"}},
      {"a failed store of the password",
       "kvPut",
       "!enablestart accept s3cret",
       true,
       {"kvPut startPass = s3cret (failed)",
        "send: " + failure("There was an error storing your password.")},
       {"Error: <tracker 1>: store refused"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    if (c.linkFirst) link();
    chat->put("startPass", "kept");
    chat->fail(c.op, "store refused");
    say(c.text);
    EXPECT_EQ(chatOut(), c.chat);
    EXPECT_EQ(logged(), c.log);
    EXPECT_EQ(chat->stored("startPass"), "kept");
    if (!c.linkFirst) {
      EXPECT_EQ(chat->stored("authtok"), "") << "no token";
    }
  }
}

TEST_F(Account, ResetForgetsTokenAndStartPasswordSilently) {
  link();
  chat->put("startPass", "secret");
  for (int round = 0; round < 2; ++round) {  // the second time nothing is stored: no error
    SCOPED_TRACE(round);
    say("!reset");
    EXPECT_EQ(chatOut(), (Lines{"kvDelete authtok", "kvDelete startPass"}));
    EXPECT_EQ(chat->stored("authtok"), "");
    EXPECT_EQ(chat->stored("startPass"), "");
    EXPECT_EQ(logged(), Lines{});
  }
  say("!honk");
  EXPECT_EQ(chatOut(), Lines{"send: You are not authenticated."});
  EXPECT_EQ(teslaRequests(), Lines{});
}

TEST_F(Account, WhatTheStoreHoldsDecidesTheAnswer) {
  struct Case {
    const char* name;
    std::string stored;  // empty: nothing stored
    bool getFails;
    Lines chat;
    Lines log;
    Lines requests;
  } cases[] = {
      {"nothing stored", "", false, {"send: You are not authenticated."}, {}, {}},
      {"a failed get", "{}", true, {"send: You are not authenticated."}, {}, {}},
      {"garbage",
       "not json",
       false,
       {"send: " + failure("There was an retrieving token from KVStore.")},
       {"Error: <tracker 1>: " + tesla::decodeAuthToken("not json").error().message},
       {}},
      {"null",
       "null",
       false,
       {"send: " + failure("There was an error logging in.")},
       {"Error: <tracker 1>: an OAuth2 token must be provided"},
       {}},
      {"empty object",
       "{}",
       false,
       {"send: " + failure("There was an error listing vehicles.")},
       {"Error: <tracker 1>: there is no Tesla access token and no refresh token to get one"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    if (!c.stored.empty()) chat->put("authtok", c.stored);
    if (c.getFails) chat->fail("kvGet", "You are not a member of this team (error 2623)");
    say("!list");
    EXPECT_EQ(chatOut(), c.chat);
    EXPECT_EQ(logged(), c.log);
    EXPECT_EQ(teslaRequests(), c.requests);
  }
}

TEST_F(Account, AnExpiredTokenIsRenewedButNotWrittenBack) {
  link("stale-access", "owner-refresh", "2020-01-01T00:00:00Z");
  const std::string stored = chat->stored("authtok");
  say("!list");
  Lines got = chatOut();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rfind("send: Detected vehicles for account: ```", 0), 0u) << got[0];
  Lines requests = teslaRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].rfind("POST /oauth2/v3/token ", 0), 0u) << requests[0];
  EXPECT_NE(requests[0].find("owner-refresh"), std::string::npos) << requests[0];
  EXPECT_EQ(requests[1], "GET /api/1/vehicles");
  EXPECT_EQ(chat->stored("authtok"), stored);
}

}  // namespace
