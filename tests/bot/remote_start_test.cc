// Remote start: the password kept in the team's store while remote start is enabled.
#include "handler_fixture.h"

namespace {

using namespace bottest;

const std::string kList = "GET /api/1/vehicles";
const std::string kNotEnabled = "send: You must first !enablestart to use this command.";

class RemoteStart : public HandlerTest {
 protected:
  // Each test starts with a linked account, so a refusal comes from the remote start rules and not
  // from a missing token.
  RemoteStart() { link(); }
};

TEST_F(RemoteStart, EnablingNeedsAcceptAndAPassword) {
  const std::string refusal =
      "send: You must 'accept' this command and supply your password. This command is not as "
      "safe, as it stores your password in KVStore.";
  // In turn: no password, a word too many, no password again in the sense of order (the password
  // stands before the word), a capital A, and a second blank before the word. None of them may
  // write to the store.
  for (const char* text :
       {"!enablestart", "!enablestart accept", "!enable accept my password",
        "!enablestart p&#%+w0rd accept", "!enable Accept p&#%+w0rd", "!enable  accept p"}) {
    SCOPED_TRACE(text);
    say(text);
    EXPECT_EQ(chatOut(), Lines{refusal});
  }
  EXPECT_EQ(chat->stored("startPass"), "");
  EXPECT_EQ(teslaRequests(), Lines{});
  EXPECT_EQ(logged(), Lines{});
}

TEST_F(RemoteStart, StartsWithTheStoredPasswordUntilDisabled) {
  say("!start");
  EXPECT_EQ(chatOut(), Lines{kNotEnabled});
  EXPECT_EQ(teslaRequests(), Lines{kList}) << "the vehicle is looked up first";

  say("!enablestart accepted p&#%+w0rd");  // the word only has to hold "accept"
  // The whole output is the store write: enabling sends no message to the chat.
  EXPECT_EQ(chatOut(), Lines{"kvPut startPass = p&#%+w0rd"});
  say("!remotestart");
  EXPECT_EQ(chatOut(), Lines{"send: Your vehicle has been started!"});
  // The store keeps the password as typed, while the query needs it percent-encoded: & becomes
  // %26, # %23, % %25 and + %2B. A bare & would end the parameter early.
  EXPECT_EQ(
      teslaRequests(),
      (Lines{kList, "POST " + kRocket + "/command/remote_start_drive?password=p%26%23%25%2Bw0rd"}));

  say("!enablestart accept ");  // an empty password disables
  EXPECT_EQ(chatOut(), Lines{"kvDelete startPass"});
  say("!start");
  EXPECT_EQ(chatOut(), Lines{kNotEnabled});
  say("!enable accept again");
  EXPECT_EQ(chatOut(), Lines{"kvPut startPass = again"});
  for (const char* text : {"!disable", "!disablestart"}) {  // the second finds nothing: no error
    SCOPED_TRACE(text);
    say(text);
    EXPECT_EQ(chatOut(), Lines{"kvDelete startPass"});
    EXPECT_EQ(chat->stored("startPass"), "");
  }
  EXPECT_EQ(logged(), Lines{});
}

TEST_F(RemoteStart, AFailedStartIsReportedWithoutThePassword) {
  chat->put("startPass", "wrong-one");
  // The first row fails inside an HTTP 200, so the reason has to come from the body; the second
  // has a body that is not JSON, and the log names the status instead.
  struct Case {
    const char* name;
    base::Result<tesla::HttpResponse> reply;
    std::string logged;
  } cases[] = {
      {"refused", tesla::reply(200, R"({"response":{"result":false,"reason":"bad password"}})"),
       "bad password"},
      {"500", tesla::reply(500, "<html>Internal Server Error</html>"), "500 Internal Server Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    // fresh() swapped in an empty chat store, so the token and the password have to be stored
    // again for each row.
    link();
    chat->put("startPass", "wrong-one");
    tesla.answer("POST", kRocket + "/command/remote_start_drive", c.reply);
    say("!start");
    EXPECT_EQ(chatOut(), Lines{"send: " + failure("There was an error starting your vehicle.")});
    EXPECT_EQ(teslaRequests(),
              (Lines{kList, "POST " + kRocket + "/command/remote_start_drive?password=wrong-one"}));
    // Reading the log empties it, so the lines are kept for both checks. The chat shows only the
    // general sentence; the tracker ties it to the reason in the log.
    Lines log = logged();
    EXPECT_EQ(log, Lines{"Error: <tracker 1>: " + c.logged});
    for (const std::string& line : log) EXPECT_EQ(line.find("wrong-one"), std::string::npos);
  }
}

}  // namespace
