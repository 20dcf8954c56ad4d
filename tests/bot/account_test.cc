// Linking and unlinking a Tesla account, and what a command finds in the team's store.
#include "bot/login.h"
#include "handler_fixture.h"
#include "tesla/auth_token.h"
#include "tesla/pkce.h"

namespace {

using namespace bottest;

// Sends chat messages through the bot's handlers and compares everything that comes of them: chat
// replies and store writes, password sign-ins, log lines and the requests made to Tesla. A test
// calls say() and then reads chatOut(), signIns(), logged(), and teslaRequests() or
// tesla.takeRaw(). The expected lists hold only what came since the previous read, so output left
// unread would turn up in the next comparison. Table tests either call fresh() per case, which
// also restarts the tracker numbers at 1, or keep one state and count the trackers themselves.
const std::string kReminder =
    "send: Please remember to delete your message after we have authenticated!";
// Follows kReminder in the transcript of a message that is not exploding: the reminder goes out
// before the words are counted.
const std::string kInvalid =
    "send: Invalid input for command authenticate. Requires username and password. This "
    "information is not stored in keybase, or logged.";

class Account : public HandlerTest {};

// The order is the point here. The token is stored before the message is marked and deleted, so a
// store failure can still leave the member's message in place. The log line names the chat user,
// not the Tesla account.
TEST_F(Account, LinkingSignsInStoresTheTokenAndRemovesTheMessage) {
  say("!auth " + kOwner + " " + kOwnerPassword);
  EXPECT_EQ(chatOut(),
            (Lines{kReminder, "kvPut authtok = " + tesla::encodeAuthToken(signedInToken()),
                   "react 42 :car:", "delete 42", "send: You're all set!"}));
  EXPECT_EQ(signIns(), Lines{kOwner + " " + kOwnerPassword});
  EXPECT_EQ(logged(), Lines{"Debug: Token created for alice"});
  EXPECT_EQ(teslaRequests(), Lines{}) << "a fresh token needs no renewal";

  // A second command in the same state proves that the stored text can be read back and used, not
  // just that something was written.
  say("!list");
  EXPECT_EQ(chatOut().size(), 1u) << "the stored token works";
  // The raw requests are needed for the headers and the full URL; teslaRequests() shows only
  // method, path and body.
  std::vector<tesla::HttpRequest> sent = tesla.takeRaw();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].url, "https://owner.test/api/1/vehicles");
  // Searches the whole header list, so the position of the Authorization header does not matter.
  EXPECT_NE(
      std::find(sent[0].headers.begin(), sent[0].headers.end(),
                std::pair<std::string, std::string>{"Authorization", "Bearer signed-in-access"}),
      sent[0].headers.end());
}

// Only the reminder is left out. The message is still deleted, although it would vanish by itself
// in time.
TEST_F(Account, AnExplodingMessageGetsNoReminder) {
  say("!authenticate " + kOwner + " " + kOwnerPassword, /*ephemeral=*/true);
  EXPECT_EQ(chatOut(), (Lines{"kvPut authtok = " + tesla::encodeAuthToken(signedInToken()),
                              "react 42 :car:", "delete 42", "send: You're all set!"}));
}

// The stored token is looked for before anything else. A message that is not exploding gets no
// reminder either, and the single word "whatever" is not refused as a wrong count.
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

// A wrong password and a refused second factor take the same path: one general sentence with a
// tracker in chat, and the real cause in the log only.
TEST_F(Account, FailedSignInsAreReportedAndNothingIsStored) {
  struct Case {
    std::string user, password, error;
  } cases[] = {
      {kOwner, "wrong-password", "Tesla sign-in failed: wrong username or password"},
      {kMfaOwner, kMfaPassword, "Tesla sign-in failed: the passcode was not accepted"},
  };
  // The cases share one state without fresh(), so the trackers run on: the first failure is 1, the
  // second 2.
  int tracker = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    say("!auth " + c.user + " " + c.password);
    ++tracker;
    EXPECT_EQ(chatOut(),
              (Lines{kReminder, "send: " + failure("There was an error logging in.", tracker)}));
    // The attempt is recorded although it was refused, which shows that the service was really
    // asked.
    EXPECT_EQ(signIns(), Lines{c.user + " " + c.password});
    // The sign-in's own error line at the critical level, then the report's.
    EXPECT_EQ(logged(), (Lines{"Critical: " + c.error,
                               "Error: <tracker " + std::to_string(tracker) + ">: " + c.error}));
  }
  // stored() gives an empty string for a key that holds nothing.
  EXPECT_EQ(chat->stored("authtok"), "");
}

// The device list is ignored, and the answer is a value rather than an error, so the sign-in
// carries on with an empty passcode and is refused there, as in the kMfaOwner case above.
TEST_F(Account, TheSecondFactorIsAlwaysAnsweredWithNothing) {
  auto answer = bot::noDevice({{.id = "abc123", .name = "Device #1"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->first.id, "");
  EXPECT_EQ(answer->first.name, "");
  EXPECT_EQ(answer->second, "");
}

// Each case makes one store operation fail and expects the command to stop at that point. For
// !reset the transcript ends at the failed delete of authtok: startPass is not tried, so the
// remote-start password survives.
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
    // Restarts the tracker numbers, which is why each case can expect <tracker 1>.
    fresh();
    if (c.linkFirst) link();
    chat->put("startPass", "kept");
    // The failure is armed last, once the token and password are in place, so the refusal can only
    // meet the command under test. The operation is named as it appears in the transcript lines.
    chat->fail(c.op, "store refused");
    say(c.text);
    EXPECT_EQ(chatOut(), c.chat);
    EXPECT_EQ(logged(), c.log);
    // Holds for different reasons: linking does not touch this key, and the other three commands
    // fail before they can change or delete it.
    EXPECT_EQ(chat->stored("startPass"), "kept");
    if (!c.linkFirst) {
      EXPECT_EQ(chat->stored("authtok"), "") << "no token";
    }
  }
}

// The token goes first and the password second. Both deletes are sent even when the keys are
// absent, so a repeated !reset gives the same transcript.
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
  // Without a token the command ends at the store; no request goes out to Tesla.
  say("!honk");
  EXPECT_EQ(chatOut(), Lines{"send: You are not authenticated."});
  EXPECT_EQ(teslaRequests(), Lines{});
}

// The further a stored value gets, the later the error. Unreadable text fails in decoding, "null"
// decodes to no token and fails when the client is made, and "{}" is a token with nothing in it,
// which fails when the vehicles are asked for. A failed get is answered like an empty store and
// leaves no log line.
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
    // Skipping the put leaves the key absent, which is the state the first case is about.
    if (!c.stored.empty()) chat->put("authtok", c.stored);
    // The store holds "{}" in this case. Had it been read, the reply would be the listing error,
    // so the plain answer shows that the failed get decided.
    if (c.getFails) chat->fail("kvGet", "You are not a member of this team (error 2623)");
    say("!list");
    EXPECT_EQ(chatOut(), c.chat);
    EXPECT_EQ(logged(), c.log);
    EXPECT_EQ(teslaRequests(), c.requests);
  }
}

// A refresh token in the JWT form Tesla's sign-in issues, naming `issuer`.
std::string jwt(const std::string& issuer) {
  // The third part is just an encoded word, so the tests that accept such a token depend on the
  // bot reading the issuer without checking a signature.
  return tesla::base64Url(R"({"alg":"RS256","typ":"JWT"})") + "." +
         tesla::base64Url(Json{{"iss", issuer}, {"sub", "42"}}.dump()) + "." +
         tesla::base64Url("signature");
}

const std::string kRefreshGrant =
    R"({"grant_type":"refresh_token","client_id":"ownerapi","refresh_token":"%s",)"
    R"("scope":"openid email offline_access"})";

// Replaces the one "%s", two characters long; replace() would throw if the template lost it. The
// token goes in without JSON escaping, so it must hold no quote or backslash.
std::string refreshGrant(const std::string& token) {
  std::string out = kRefreshGrant;
  return out.replace(out.find("%s"), 2, token);
}

// The token's issuer decides where it is exchanged. One that names another region is used and
// stored without its trailing slash, so ".../oauth2/v3/" gives ".../oauth2/v3/token". With the
// configured service, no issuer or an opaque token, the configured address is used and the stored
// issuer stays empty.
TEST_F(Account, ARefreshTokenLinksInPlaceOfASignIn) {
  const struct Case {
    const char* name;
    std::string refresh;
    std::string tokenUrl;  // where it is exchanged
    std::string issuer;    // what the stored token keeps
  } cases[] = {
      {"a JWT of the configured service", jwt("https://auth.test/oauth2/v3"),
       "https://auth.test/oauth2/v3/token", ""},
      {"a JWT of another region's service", jwt("https://auth.tesla.cn/oauth2/v3/"),
       "https://auth.tesla.cn/oauth2/v3/token", "https://auth.tesla.cn/oauth2/v3"},
      {"a JWT without an issuer", tesla::base64Url(R"({"alg":"RS256"})") + ".e30.c2ln",
       "https://auth.test/oauth2/v3/token", ""},
      {"an opaque North American token", "NA_2b4fd1c0e9a8f7b6c5d4e3f2a1b0c9d8e7f6a5b4c3d2e1f0",
       "https://auth.test/oauth2/v3/token", ""},
      {"an opaque European token", "EU_9f8e7d6c5b4a39281706f5e4d3c2b1a0",
       "https://auth.test/oauth2/v3/token", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    for (bool ephemeral : {false, true}) {
      // An empty value counts as not linked. Without this the second round would meet the token of
      // the first and be told that the team has already authenticated.
      chat->put("authtok", "");
      say("!auth token " + c.refresh, ephemeral);
      // The stored text holds an expiry taken from the clock, so the transcript is compared with
      // what was stored, and the fields are then checked one by one.
      const std::string stored = chat->stored("authtok");
      Lines expected = {"kvPut authtok = " + stored, "react 42 :car:", "delete 42",
                        "send: You're all set!"};
      if (!ephemeral) expected.insert(expected.begin(), kReminder);
      EXPECT_EQ(chatOut(), expected);
      auto token = tesla::decodeAuthToken(stored);
      // Two questions: whether the text decoded, and whether it held a token at all, since "null"
      // decodes without one. The lines below dereference both levels.
      ASSERT_TRUE(token && *token) << stored;
      EXPECT_EQ((*token)->AccessToken, "eyJaccess");
      EXPECT_EQ((*token)->TokenType, "Bearer");
      // The refresh token in Tesla's answer takes the place of the one the member sent.
      EXPECT_EQ((*token)->RefreshToken, "eyJrefresh");
      EXPECT_GT((*token)->Expiry, base::WallTime::now());
      EXPECT_EQ((*token)->Issuer, c.issuer);
      std::vector<tesla::HttpRequest> sent = tesla.takeRaw();
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].method, "POST");
      EXPECT_EQ(sent[0].url, c.tokenUrl);
      EXPECT_EQ(sent[0].body, refreshGrant(c.refresh));
      EXPECT_EQ(signIns(), Lines{}) << "no password sign-in";
      EXPECT_EQ(logged(), Lines{"Debug: Token created for alice"});
    }
  }
}

// The Fleet exchange differs in three ways: it is form-encoded instead of JSON, it carries an
// audience instead of a scope, and it goes to the Fleet token address whatever issuer the token
// names. The stored issuer is therefore empty even for the JWT.
TEST_F(Account, InFleetModeARefreshTokenIsExchangedAtFleetsTokenHost) {
  context.settings.tesla.fleet.on = true;
  context.settings.tesla.fleet.clientId = "family-app";
  context.settings.tesla.fleet.tokenUrl = "https://fleet-auth.test/oauth2/v3/token";
  const struct Case {
    const char* name;
    std::string refresh;
  } cases[] = {
      {"an opaque North American token", "NA_2b4fd1c0e9a8f7b6c5d4e3f2a1b0c9d8e7f6a5b4c3d2e1f0"},
      {"an opaque European token", "EU_9f8e7d6c5b4a39281706f5e4d3c2b1a0"},
      // Not sent to the sign-in it names: Fleet renews every token at its own host.
      {"a JWT of another region's sign-in", jwt("https://auth.tesla.cn/oauth2/v3")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    chat->put("authtok", "");
    say("!auth token " + c.refresh, true);
    const std::string stored = chat->stored("authtok");
    EXPECT_EQ(chatOut(), (Lines{"kvPut authtok = " + stored, "react 42 :car:", "delete 42",
                                "send: You're all set!"}));
    auto token = tesla::decodeAuthToken(stored);
    ASSERT_TRUE(token && *token) << stored;
    EXPECT_EQ((*token)->AccessToken, "eyJaccess");
    EXPECT_EQ((*token)->RefreshToken, "eyJrefresh");
    EXPECT_EQ((*token)->Issuer, "");
    std::vector<tesla::HttpRequest> sent = tesla.takeRaw();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].url, "https://fleet-auth.test/oauth2/v3/token");
    // The token is joined in as it is. That matches only because these tokens consist of letters,
    // digits, "_", "-" and ".", which form encoding leaves alone; the audience shows what happens
    // to ":" and "/".
    EXPECT_EQ(sent[0].body,
              "grant_type=refresh_token&client_id=family-app&refresh_token=" + c.refresh +
                  "&audience=https%3A%2F%2Ffleet-api.prd.na.vn.cloud.tesla.com");
    EXPECT_NE(std::find(sent[0].headers.begin(), sent[0].headers.end(),
                        std::pair<std::string, std::string>{"Content-Type",
                                                            "application/x-www-form-urlencoded"}),
              sent[0].headers.end());
    EXPECT_EQ(signIns(), Lines{}) << "no password sign-in";
    EXPECT_EQ(logged(), Lines{"Debug: Token created for alice"});
  }
}

// The last two tokens are turned down before any request, one for its characters and one for its
// issuer's host, so a token is not sent to a host that the token itself picked.
TEST_F(Account, ARefusedRefreshTokenIsReportedWithoutQuotingIt) {
  const std::string spent = "NA_0123456789abcdef0123456789abcdef";
  const struct Case {
    const char* name;
    std::string refresh;
    bool asksTesla;
    std::string error;
  } cases[] = {
      {"Tesla refuses it", spent, true,
       "renewing the Tesla access token: Tesla token request failed: 401 Unauthorized "
       "(login_required); Tesla said: \"Login required\""},
      {"characters no token has", "NA_<0123456789>", false,
       "the refresh token holds characters no Tesla token has"},
      {"a JWT of a host outside Tesla's sign-in", jwt("https://auth.example.com/oauth2/v3"), false,
       "the refresh token names an issuer outside Tesla's sign-in: auth.example.com"},
  };
  tesla.answer("POST", "/oauth2/v3/token", 401,
               teslaFixtureJson("token_error_login_required.json"));
  int tracker = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    say("!auth token " + c.refresh);
    ++tracker;
    // Kept in a variable because the lines are used twice and a second read would find nothing.
    const Lines replies = chatOut();
    EXPECT_EQ(replies,
              (Lines{kReminder, "send: " + failure("There was an error logging in.", tracker)}));
    const Lines log = logged();
    EXPECT_EQ(log, (Lines{"Critical: " + c.error,
                          "Error: <tracker " + std::to_string(tracker) + ">: " + c.error}));
    // A member's token is a secret even when it is refused: neither the chat nor the log may
    // repeat it.
    for (const std::string& line : replies) EXPECT_EQ(line.find(c.refresh), std::string::npos);
    for (const std::string& line : log) EXPECT_EQ(line.find(c.refresh), std::string::npos);
    const Lines requests = teslaRequests();
    EXPECT_EQ(requests,
              c.asksTesla ? Lines{"POST /oauth2/v3/token " + refreshGrant(c.refresh)} : Lines{});
  }
  EXPECT_EQ(chat->stored("authtok"), "");
  EXPECT_EQ(signIns(), Lines{});
}

// The recorded sign-in gains " back to ..." once a redirect is set; the tests above, which set
// none, expect the line without it.
TEST_F(Account, TheInChatSignInComesBackToTheConfiguredRedirect) {
  context.settings.teslaSettings.redirectUri = "tesla://auth/callback";
  say("!auth " + kOwner + " " + kOwnerPassword, /*ephemeral=*/true);
  EXPECT_EQ(signIns(), Lines{kOwner + " " + kOwnerPassword + " back to tesla://auth/callback"});
  EXPECT_EQ(chatOut().back(), "send: You're all set!");
}

}  // namespace
