// Linking a Tesla account through the real sign-in against the simulator; every other case of the
// account commands runs in-process in tests/bot.
#include "tesla/auth_token.h"
#include "tesla_fixture.h"

namespace {

using namespace e2e;

constexpr const char* kReminder =
    "Please remember to delete your message after we have authenticated!";

class Account : public TeslaBot {};

TEST_F(Account, LinkingSignsInStoresTheTokenAndRemovesTheMessage) {
  // The characters &, #, % and + have a meaning of their own in form data and addresses, so this
  // password signs in only if it is encoded properly on its way.
  auto posted = say("!auth owner@example.com p&#%+w0rd");
  // Four messages are expected, and their order matters: the reminder comes first, and the
  // confirmation only after the user's message was marked and deleted.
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
  // Two levels are checked: the stored text could be decoded, and it holds a token.
  ASSERT_TRUE(token && *token);
  EXPECT_FALSE((*token)->AccessToken.empty());
  EXPECT_FALSE((*token)->RefreshToken.empty());
  EXPECT_FALSE((*token)->Expiry.isZero());
  EXPECT_EQ(replies("!list").size(), 1u) << "the stored token works";
  EXPECT_NE(bot.logFile().find("] Debug: Token created for alice\n"), std::string::npos);
}

TEST_F(Account, FailedSignInsAreReportedAndNothingIsStored) {
  for (const char* text :
       {"!auth owner@example.com wrong-password", "!auth mfa@example.com mfa-pass"}) {
    SCOPED_TRACE(text);
    // Two replies, because the reminder is sent before the outcome of the sign-in is known.
    std::vector<std::string> got = replies(text, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], kReminder);
    EXPECT_EQ(withoutTracker(got[1]),
              "There was an error logging in. Contact @dovrek42 for more information");
    EXPECT_NE(loggedError(got[1]).find("Tesla sign-in failed"), std::string::npos);
  }
  // Read after both attempts, so neither may have left a token behind.
  EXPECT_EQ(keybase.kvGet(kTeam, "authtok"), "");
  // The password as typed must not appear anywhere in the log.
  EXPECT_EQ(bot.logFile().find("wrong-password"), std::string::npos);
  EXPECT_NE(bot.logFile().find("] Critical: Tesla sign-in failed"), std::string::npos)
      << "the sign-in's own error line is logged at the critical level";
}

}  // namespace
