// A renewed token replaces the stored one, and renewals of one team wait for each other.
#include <chrono>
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

class Renewal : public HandlerTest {
 protected:
  void linkExpired() { link("stale-access", "owner-refresh", "2020-01-01T00:00:00Z"); }

  // The stored token, which a renewal must have replaced with token_refresh.json's.
  void expectRenewedStored(const std::string& refresh = "eyJrefresh") {
    auto token = tesla::decodeAuthToken(chat->stored("authtok"));
    ASSERT_TRUE(token && *token) << chat->stored("authtok");
    EXPECT_EQ((*token)->AccessToken, "eyJaccess");
    EXPECT_EQ((*token)->RefreshToken, refresh);
    EXPECT_GT((*token)->Expiry, base::WallTime::now());
  }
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
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].rfind("kvPut authtok = {\"access_token\":\"eyJaccess\"", 0), 0u) << out[0];
  EXPECT_EQ(out[1], kCars);
  EXPECT_EQ(
      logged(),
      Lines{"Error: The renewed Tesla token of quillmoor.family was not stored: store refused"});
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

}  // namespace
