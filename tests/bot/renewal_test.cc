// A renewed token replaces the stored one, and renewals of one team wait for each other.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "handler_fixture.h"
#include "tesla/auth_token.h"

namespace {

using namespace bottest;

const std::string kCars =
    "send: Detected vehicles for account: ```VIN: 5YJSA1CN5CFP01657\nName: Rocket\n\nVIN: "
    "5YJ3E1EA7KF317402\nName: Comet\n\n```";
const std::string kRenewal =
    R"(POST /oauth2/v3/token {"grant_type":"refresh_token","client_id":"ownerapi",)"
    R"("refresh_token":"owner-refresh","scope":"openid email offline_access"})";

using namespace std::chrono_literals;

class Renewal : public HandlerTest {
 protected:
  Renewal() { renewalsWaitingAtMost(tesla::Settings{}.requestTimeout); }

  // Renewals whose write-back pauses only record how long they would have waited (and run
  // `onPause`), and whose commands wait for another's renewal at most `limit`.
  void renewalsWaitingAtMost(std::chrono::milliseconds limit) {
    context.settings.renewals = std::make_shared<bot::TokenRenewals>(bot::TokenRenewals::Limits{
        .waitLimit = limit, .pause = [this](std::chrono::milliseconds d) {
          {
            std::lock_guard lock(pauseMu_);
            pauses_.push_back(d);
          }
          if (onPause) onPause();
        }});
  }
  std::vector<std::chrono::milliseconds> pauses() {
    std::lock_guard lock(pauseMu_);
    return std::exchange(pauses_, {});
  }
  std::function<void()> onPause;

  void linkExpired() { link("stale-access", "owner-refresh", "2020-01-01T00:00:00Z"); }

  // The stored token, which a renewal must have replaced with token_refresh.json's.
  void expectRenewedStored(const std::string& refresh = "eyJrefresh") {
    auto token = tesla::decodeAuthToken(chat->stored("authtok"));
    ASSERT_TRUE(token && *token) << chat->stored("authtok");
    EXPECT_EQ((*token)->AccessToken, "eyJaccess");
    EXPECT_EQ((*token)->RefreshToken, refresh);
    EXPECT_GT((*token)->Expiry, base::WallTime::now());
  }

 private:
  std::mutex pauseMu_;
  std::vector<std::chrono::milliseconds> pauses_;
};

TEST_F(Renewal, ARenewedTokenReplacesTheStoredOne) {
  linkExpired();
  say("!list");
  // The write names the revision it read (0 in the fake), so a write in between would fail it.
  EXPECT_EQ(chatOut(),
            (Lines{"kvPut authtok = " + chat->stored("authtok") + " (revision 1)", kCars}));
  expectRenewedStored();
  EXPECT_EQ(teslaRequests(), (Lines{kRenewal, "GET /api/1/vehicles"}));
  EXPECT_EQ(logged(), Lines{});

  say("!list");
  EXPECT_EQ(chatOut(), Lines{kCars});
  EXPECT_EQ(teslaRequests(), Lines{"GET /api/1/vehicles"}) << "the kept token needs no renewal";
}

TEST_F(Renewal, AReplyWithoutARefreshTokenKeepsTheStoredOne) {
  tesla.answer("POST", "/oauth2/v3/token", 200,
               Json{{"access_token", "eyJaccess"}, {"expires_in", 300}, {"token_type", "Bearer"}});
  linkExpired();
  say("!honk");
  EXPECT_EQ(chatOut(), (Lines{"kvPut authtok = " + chat->stored("authtok") + " (revision 1)",
                              "send: I've honked your horn!"}));
  expectRenewedStored("owner-refresh");
}

TEST_F(Renewal, AFailedWriteIsLoggedTheCommandAnswersAndTheNextOneTriesAgain) {
  linkExpired();
  const std::string stale = chat->stored("authtok");
  chat->fail("kvPut", "store refused");
  say("!list");
  const Lines out = chatOut();
  // Three tries, each reading the stored token again, with a pause between them.
  ASSERT_EQ(out.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(out[i].rfind("kvPut authtok = {\"access_token\":\"eyJaccess\"", 0), 0u) << out[i];
    EXPECT_TRUE(out[i].ends_with(" (revision 1) (failed)")) << out[i];
  }
  EXPECT_EQ(out[3], kCars);
  EXPECT_EQ(pauses(), (std::vector<std::chrono::milliseconds>{250ms, 1000ms}));
  EXPECT_EQ(logged(),
            Lines{"Error: The renewed Tesla token of quillmoor.family was not stored: store "
                  "refused (tried 3 times). This process goes on with it, but the store holds one "
                  "Tesla will refuse: after a restart the team must link its Tesla account again "
                  "(corvane link quillmoor.family)"});
  EXPECT_EQ(chat->stored("authtok"), stale);
  EXPECT_EQ(teslaRequests(), (Lines{kRenewal, "GET /api/1/vehicles"}));

  // The store still names the spent refresh token: the process hands out the token it got for
  // it instead of spending it again, and keeps it this time.
  chat->succeed("kvPut");
  say("!list");
  EXPECT_EQ(chatOut(),
            (Lines{"kvPut authtok = " + chat->stored("authtok") + " (revision 1)", kCars}));
  EXPECT_EQ(teslaRequests(), Lines{"GET /api/1/vehicles"});
  expectRenewedStored();
  EXPECT_EQ(logged(), Lines{});
  EXPECT_EQ(pauses(), (std::vector<std::chrono::milliseconds>{}));
}

TEST_F(Renewal, AWriteThatFailsOnceIsTriedAgainAndNotLogged) {
  linkExpired();
  chat->fail("kvPut", "store refused");
  onPause = [this] { chat->succeed("kvPut"); };
  say("!list");
  const Lines out = chatOut();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(out[0].ends_with(" (failed)")) << out[0];
  EXPECT_EQ(out[1], "kvPut authtok = " + chat->stored("authtok") + " (revision 1)");
  EXPECT_EQ(out[2], kCars);
  EXPECT_EQ(pauses(), std::vector<std::chrono::milliseconds>{250ms});
  expectRenewedStored();
  EXPECT_EQ(logged(), Lines{});

  // A fresh process; the command's own reads pass, the write-back's first read fails.
  linkExpired();
  context.settings.renewals = std::make_shared<bot::TokenRenewals>(bot::TokenRenewals::Limits{
      .pause = [this](std::chrono::milliseconds) { chat->succeed("kvGet"); }});
  tesla.during("POST", "/oauth2/v3/token", [this] { chat->fail("kvGet", "keybase restarting"); });
  say("!list");
  EXPECT_EQ(chatOut(),
            (Lines{"kvPut authtok = " + chat->stored("authtok") + " (revision 1)", kCars}));
  expectRenewedStored();
  EXPECT_EQ(logged(), Lines{});
}

TEST_F(Renewal, ALinkThatChangedMeanwhileIsNotOverwritten) {
  linkExpired();
  // A reset lands while the renewal is under way.
  tesla.during("POST", "/oauth2/v3/token", [this] { chat->put("authtok", ""); });
  say("!list");
  EXPECT_EQ(chatOut(), Lines{kCars});
  EXPECT_EQ(chat->stored("authtok"), "") << "the reset stays";
  EXPECT_EQ(logged(), Lines{"Debug: The renewed Tesla token of quillmoor.family was not stored: "
                            "the team's link changed meanwhile"});
}

TEST_F(Renewal, TwoCommandsRenewingAtOnceShareOneRenewal) {
  linkExpired();
  bool overlapped = false;
  // The first renewal holds on until the other command waits for it, so the two surely overlap.
  tesla.during("POST", "/oauth2/v3/token", [&overlapped, renewals = context.settings.renewals] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (renewals->waiting(kTeam) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    overlapped = renewals->waiting(kTeam) > 0;
  });
  bot::handleChat(context, message("!list"));
  bot::handleChat(context, message("!honk"));
  settle();
  EXPECT_TRUE(overlapped) << "the second command never waited for the first one's renewal";
  Lines out = chatOut();
  std::sort(out.begin(), out.end());
  EXPECT_EQ(out, (Lines{"kvPut authtok = " + chat->stored("authtok") + " (revision 1)", kCars,
                        "send: I've honked your horn!"}));
  Lines requests = teslaRequests();
  std::sort(requests.begin(), requests.end());
  EXPECT_EQ(requests, (Lines{"GET /api/1/vehicles", "GET /api/1/vehicles",
                             "POST " + kRocket + "/command/honk_horn", kRenewal}));
  expectRenewedStored();
  EXPECT_EQ(logged(), Lines{});
}

// Four commands whose token needs renewing while Tesla's token endpoint hangs: the first one's
// renewal is the only one, and its outcome (here the time-out a hung endpoint ends in) is every
// command's, not one time limit after another.
TEST_F(Renewal, CommandsWaitingForARenewalUnderWayShareItsOutcome) {
  linkExpired();
  tesla.answer("POST", "/oauth2/v3/token",
               base::fail(base::Cause::unreachable, "Timeout was reached"));
  std::atomic<int> renewals = 0;
  tesla.during("POST", "/oauth2/v3/token", [&renewals, r = context.settings.renewals] {
    if (renewals++ > 0) return;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (r->waiting(kTeam) < 3 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
  });
  for (int i = 0; i < 4; ++i) bot::handleChat(context, message("!honk"));
  settle();
  EXPECT_EQ(renewals.load(), 1);
  EXPECT_EQ(teslaRequests(), Lines{kRenewal});
  const std::string failed =
      "renewing the Tesla access token: Tesla token request failed: "
      "Timeout was reached";
  EXPECT_EQ(chatOut(), (Lines{"send: " + failure("There was an error listing vehicles.", 1),
                              "send: " + failure("There was an error listing vehicles.", 2),
                              "send: " + failure("There was an error listing vehicles.", 3),
                              "send: " + failure("There was an error listing vehicles.", 4)}));
  EXPECT_EQ(logged(), (Lines{"Error: <tracker 1>: " + failed, "Error: <tracker 2>: " + failed,
                             "Error: <tracker 3>: " + failed, "Error: <tracker 4>: " + failed}));
  EXPECT_EQ(context.settings.renewals->waiting(kTeam), 0u);

  // Nothing is remembered of a failed renewal: the next command asks Tesla again.
  cannedTesla();
  say("!honk");
  EXPECT_EQ(teslaRequests(),
            (Lines{kRenewal, "GET /api/1/vehicles", "POST " + kRocket + "/command/honk_horn"}));
}

// A renewal that outlasts the time limit (a transport that does not keep to it): the commands
// waiting for it give up at the limit; the one whose renewal it is goes on when it ends.
TEST_F(Renewal, NoCommandWaitsForAnotherOnesRenewalLongerThanTheTimeLimit) {
  renewalsWaitingAtMost(50ms);
  linkExpired();
  std::promise<void> release;
  std::atomic<int> renewals = 0;
  tesla.during("POST", "/oauth2/v3/token", [&renewals, released = release.get_future().share()] {
    if (renewals++ == 0) released.wait();
  });
  for (int i = 0; i < 4; ++i) bot::handleChat(context, message("!honk"));
  // The three that wait answer while the renewal still hangs.
  Lines out;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (out.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    for (std::string& line : chatOut()) out.push_back(std::move(line));
    std::this_thread::sleep_for(1ms);
  }
  release.set_value();
  settle();
  EXPECT_EQ(out, (Lines{"send: " + failure("There was an error listing vehicles.", 1),
                        "send: " + failure("There was an error listing vehicles.", 2),
                        "send: " + failure("There was an error listing vehicles.", 3)}));
  EXPECT_EQ(chatOut(), (Lines{"kvPut authtok = " + chat->stored("authtok") + " (revision 1)",
                              "send: I've honked your horn!"}));
  expectRenewedStored();
  EXPECT_EQ(renewals.load(), 1);
  const std::string gaveUp =
      ": renewing the Tesla access token: the renewal another command started did not end "
      "within 50 ms";
  EXPECT_EQ(logged(), (Lines{"Error: <tracker 1>" + gaveUp, "Error: <tracker 2>" + gaveUp,
                             "Error: <tracker 3>" + gaveUp}));
}

// After a restart the store may hold a refresh token spent before it (its successor was never
// stored). Once Tesla has refused to renew it, `!auth` says so and links anew instead of
// answering that the team is linked already.
TEST_F(Renewal, ARefusedLinkIsToldAsSuchAndAuthLinksAgain) {
  const std::string kRefused =
      "send: Tesla has refused this team's link to its account, so it must be linked again: send "
      "!auth token followed by a refresh token, or ask the bot's operator to run corvane link "
      "quillmoor.family";
  const std::string kReminder =
      "send: Please remember to delete your message after we have authenticated!";
  linkExpired();
  tesla.answer("POST", "/oauth2/v3/token", 401,
               teslaFixtureJson("token_error_login_required.json"));
  // Until Tesla has said so, the bot cannot tell.
  say("!auth " + kOwner + " " + kOwnerPassword);
  EXPECT_EQ(chatOut(), Lines{"send: You have already authenticated (please use !reset to reset."});
  say("!honk");
  EXPECT_EQ(chatOut(), Lines{"send: " + failure("There was an error listing vehicles.")});
  EXPECT_EQ(logged(), Lines{"Error: <tracker 1>: renewing the Tesla access token: Tesla token "
                            "request failed: 401 Unauthorized (login_required); Tesla said: "
                            "\"Login required\""});
  EXPECT_TRUE(context.settings.renewals->anyRefused(kTeam));

  // Malformed words: told how to link again, then the usual answer to them.
  say("!auth", /*ephemeral=*/true);
  EXPECT_EQ(chatOut(),
            (Lines{kRefused,
                   "send: Invalid input for command authenticate. Requires username and password. "
                   "This information is not stored in keybase, or logged."}));
  say("!auth " + kOwner + " " + kOwnerPassword);
  EXPECT_EQ(chatOut(), (Lines{kRefused, kReminder,
                              "kvPut authtok = " + tesla::encodeAuthToken(signedInToken()),
                              "react 42 :car:", "delete 42", "send: You're all set!"}));
  EXPECT_EQ(signIns(), Lines{kOwner + " " + kOwnerPassword});
  // The new link is not the refused one.
  say("!auth whatever");
  EXPECT_EQ(chatOut(), Lines{"send: You have already authenticated (please use !reset to reset."});
  say("!honk");
  EXPECT_EQ(chatOut(), Lines{"send: I've honked your horn!"});
  (void)logged();
}

}  // namespace
