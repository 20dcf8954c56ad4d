// `keybase chat api`: replies, the outbox, and the two kinds of failure.
#include "sim_test.h"

namespace simtest {
namespace {

class ChatApi : public SimTest {};

TEST_F(ChatApi, ConcatenatedRequestsGetOneReplyLineEachInOrder) {
  // The incoming message takes id 1 in its conversation, so the ids the bot gets there start at 2.
  const Posted incoming = post({"--from", "alice", "--dm", "!honk"});
  const std::string dm = incoming.conv;
  // No whitespace between the requests and no final newline, as kbchat writes them.
  const std::string requests =
      sendTo(dm, "first") +
      R"({"id":7,"jsonrpc":"2.0","method":"send","params":{"version":1,"options":{"channel":)"
      R"({"name":"quillmoor.logs","members_type":"team","topic_name":"corvane"},)"
      R"("message":{"body":"log"}}}})" +
      R"({"method":"reaction","params":{"options":{"conversation_id":")" + dm +
      R"(","message_id":1,"message":{"body":":car:"}}}})" +
      R"({"Method":"delete","Params":{"Options":{"conversation_id":")" + dm +
      R"(","message_id":1}}})" +
      R"({"method":"advertisecommands","params":{"options":{"alias":"Corvane","advertisements":)"
      R"([{"type":"public","commands":[{"name":"honk","description":"Honk","usage":""}]}]}}})";
  // Five JSON objects stand back to back, so the reader has to tell from the JSON itself where
  // each one ends. The delete request spells its keys Method, Params and Options, which must be
  // accepted like the lower-case ones.
  const Finished done = chatApi(requests);
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.err, "");
  // Ids count per conversation: the direct message goes on to 2, 3 and 4, as a reaction and a
  // delete take ids of their own, while the send to the new channel starts at 1. Only the second
  // request carried id and jsonrpc, and only its reply repeats them.
  EXPECT_EQ(done.out,
            "{\"result\":{\"message\":\"message sent\",\"id\":2}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{\"message\":\"message sent\",\"id\":1}}\n"
            "{\"result\":{\"message\":\"message reacted to\",\"id\":3}}\n"
            "{\"result\":{\"message\":\"message deleted\",\"id\":4}}\n"
            "{\"result\":{\"rateLimits\":null}}\n");

  const std::vector<Json> outbox = simLines({"outbox"});
  ASSERT_EQ(outbox.size(), 4u);
  // The request named only the conversation id; the channel recorded here was filled in from the
  // conversation. For a send, message_id is the id the new message got.
  EXPECT_EQ(outbox[0], Json::parse(R"({"seq":1,"method":"send","conversation_id":")" + dm +
                                   R"(","channel":{"name":"alice,corvane","members_type":)"
                                   R"("impteamnative","topic_type":"chat"},"message_id":2,)"
                                   R"("body":"first"})"));
  // A channel is recorded as the request gave it.
  EXPECT_EQ(
      outbox[1].at("channel"),
      Json::parse(R"({"name":"quillmoor.logs","members_type":"team","topic_name":"corvane"})"));
  EXPECT_EQ(outbox[1].at("conversation_id").get<std::string>().size(), 64u);
  EXPECT_EQ(outbox[2].at("method"), "reaction");
  // For a reaction or a delete, message_id is the message acted on, here 1, and not the id 3 or 4
  // that the reply reported.
  EXPECT_EQ(outbox[2].at("message_id"), 1);
  EXPECT_EQ(outbox[2].at("body"), ":car:");
  EXPECT_EQ(outbox[3].at("method"), "delete");
  EXPECT_EQ(outbox[3].at("message_id"), 1);
  // --since leaves out the entry with the given number: of 1 to 4, only 4 comes after 3.
  EXPECT_EQ(simLines({"outbox", "--since", "3"}).size(), 1u);
  EXPECT_EQ(simLines({"outbox", "--conv", dm}).size(), 3u);
  EXPECT_EQ(simLines({"adverts"}).at(0),
            Json::parse(R"({"alias":"Corvane","advertisements":[{"type":"public","commands":)"
                        R"([{"name":"honk","description":"Honk","usage":""}]}]})"));

  // The same channel again is the same conversation: ids go on from there.
  const Finished again =
      chatApi(R"({"method":"send","params":{"options":{"channel":{"name":"Quillmoor.Logs",)"
              R"("members_type":"team","topic_name":"corvane"},"message":{"body":"again"}}}})");
  // Id 2 follows the log message's 1 although the name is now written Quillmoor.Logs, so case does
  // not matter in it. This is a new process, so the count has to be kept between runs.
  EXPECT_EQ(again.out, "{\"result\":{\"message\":\"message sent\",\"id\":2}}\n");
  EXPECT_EQ(simLines({"outbox"}).back().at("conversation_id"), outbox[1].at("conversation_id"));
}

TEST_F(ChatApi, RequestFromTheMessageArgumentToo) {
  const Posted incoming = post({"--from", "alice", "--team", "acme", "hi"});
  const Finished done = keybase({"chat", "api", "-m", sendTo(incoming.conv, "via -m")});
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.out, "{\"result\":{\"message\":\"message sent\",\"id\":2}}\n");
  // On its own, {} would be a request error with a JSON reply and exit 0. Giving both options is a
  // command-line error, which exits 2 even in the default mode.
  const Finished both = keybase({"chat", "api", "-m", "{}", "-i", "/dev/null"});
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.err, "\xe2\x96\xb6 ERROR specify -m or -i, but not both\n");
}

// Request errors: today's clients answer them as a JSON error and read on; older ones (the
// "exit" mode) print "▶ ERROR" on stderr, exit 2 and do nothing after them.
TEST_F(ChatApi, RequestErrorsAreRepliesOrEndTheRunInTheOldMode) {
  const Posted incoming = post({"--from", "alice", "--dm", "hi"});
  const std::string conv = incoming.conv;
  // Adds the rest of the request around an options object. The closing braces end params and the
  // envelope, so the argument must bring its own pair.
  auto options = [](const std::string& method, const std::string& options) {
    return R"({"method":")" + method + R"(","params":{"options":)" + options + "}}";
  };
  const std::string to = R"("conversation_id":")" + conv + R"(")";
  struct Case {
    std::string request;
    std::string error;  // the reply's message, and the stderr line after "▶ ERROR "
  };
  // The error shows which check comes first: with version 2 and no options, the version is
  // reported. Left-out values count as empty or zero, so {} gives method "" and a delete without
  // message_id gives '0'. The lifetime 10s fails because it is under 30s.
  const std::vector<Case> cases = {
      {R"({"method":"x"})", R"(invalid v1 method "x")"},
      {"{}", R"(invalid v1 method "")"},
      {R"({"method":"send","params":{"version":2}})", "invalid version 2"},
      {R"({"method":"send"})", "invalid send v1 options: empty options"},
      {options("send", R"({"message":{"body":"hi"}})"),
       "invalid send v1 options: need channel or conversation_id"},
      {options("send",
               R"({"channel":{"name":"alice,corvane"},)" + to + R"(,"message":{"body":"hi"}})"),
       "invalid send v1 options: include channel or conversation_id, not both"},
      {options("send", "{" + to + R"(,"message":{"body":""}})"),
       "invalid send v1 options: invalid message, body cannot be empty"},
      {options("send", "{" + to + R"(,"message":{"body":"hi"},"exploding_lifetime":"10s"})"),
       "invalid send v1 options: invalid ephemeral lifetime: 10s, must be between 168h0m0s and "
       "30s"},
      {options("reaction", "{" + to + R"(,"message_id":0,"message":{"body":":+1:"}})"),
       "invalid reaction v1 options: invalid message id '0'"},
      {options("reaction", "{" + to + R"(,"message_id":1,"message":{"body":""}})"),
       "invalid reaction v1 options: invalid message, body cannot be empty"},
      {options("delete", "{" + to + "}"), "invalid delete v1 options: invalid message id '0'"},
      {options("advertisecommands", R"({"alias":"Corvane","advertisements":[]})"),
       "must specify at least one commands advertiement"},
      {options("advertisecommands", R"({"advertisements":[{"type":"public","commands":[]}]})"),
       "must specify at least one command in each advertisement"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // The good send after the bad request tells the two modes apart: it is answered when the
    // client reads on, and must leave no trace when the run ends.
    const Finished done = chatApi(c.request + "\n" + sendTo(conv, "after the bad one"));
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.err, "");
    const std::vector<Json> replies = jsonLines(done.out);
    ASSERT_EQ(replies.size(), 2u) << done.out;
    // Comparing the whole object also proves that the error reply has no other keys. The outer
    // parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(replies[0], (Json{{"error", {{"code", 0}, {"message", c.error}}}}));
    EXPECT_EQ(replies[1].at("result").at("message"), "message sent");
  }
  EXPECT_EQ(simLines({"outbox"}).size(), cases.size());

  // The mode is set by one process and obeyed by the later ones, so it is kept between runs.
  EXPECT_EQ(simLines({"mode", "--errors", "exit"}).at(0),
            Json::parse(R"({"errors":"exit","replay":false})"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const Finished done = chatApi(c.request + "\n" + sendTo(conv, "after the bad one"));
    EXPECT_EQ(done.status, 2);
    EXPECT_EQ(done.out, "");
    EXPECT_EQ(done.err, "\xe2\x96\xb6 ERROR " + c.error + "\n");
  }
  // The count has not moved since the first loop, so neither the bad request nor the send after it
  // was carried out in this mode.
  EXPECT_EQ(simLines({"outbox"}).size(), cases.size());
  // What came before the bad request was done and answered.
  const Finished partly = chatApi(sendTo(conv, "fine") + R"({"method":"nope"})");
  EXPECT_EQ(partly.status, 2);
  // The incoming message has id 1 and the 13 sends of the first loop took 2 to 14, so this one
  // gets 15, which is cases.size() + 2.
  EXPECT_EQ(partly.out, "{\"result\":{\"message\":\"message sent\",\"id\":" +
                            std::to_string(cases.size() + 2) + "}}\n");
}

// An envelope that does not decode: one JSON error reply and nothing after it is read, exit 0;
// in the old mode "▶ ERROR" and exit 2.
TEST_F(ChatApi, EnvelopeErrorsEndTheInput) {
  const Posted incoming = post({"--from", "alice", "--dm", "hi"});
  const std::string conv = incoming.conv;
  struct Case {
    std::string input;
    std::string error;  // exact, or a prefix when it ends in "…"
  };
  // The first input is sound JSON with a value of the wrong type, the second breaks the syntax,
  // and the third stops before the value of params. Nothing follows the third, since a request
  // appended to it would be read as that value.
  const std::vector<Case> cases = {
      {R"({"id":"seven","method":"send"})" + sendTo(conv, "x"),
       "json: cannot unmarshal string into Go struct field Call.id of type int"},
      {R"({"method":"send",})" + sendTo(conv, "x"), "invalid JSON: …"},
      {R"({"method":"send","params":)", "invalid JSON: expected more JSON in input"},
  };
  // Sizes are in bytes, and the ellipsis takes more than one in UTF-8, so its length is measured.
  // For "invalid JSON: …" the first 14 bytes are compared and the detail after them is left open.
  auto matches = [](const std::string& text, const std::string& expected) {
    if (expected.ends_with("…")) {
      return text.starts_with(expected.substr(0, expected.size() - std::string("…").size()));
    }
    return text == expected;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Finished done = chatApi(sendTo(conv, "before") + c.input);
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.err, "");
    const std::vector<Json> replies = jsonLines(done.out);
    ASSERT_EQ(replies.size(), 2u) << done.out;
    EXPECT_EQ(replies[0].at("result").at("message"), "message sent");
    ASSERT_EQ(replies[1].size(), 1u) << replies[1];
    EXPECT_EQ(replies[1].at("error").at("code"), 0);
    EXPECT_TRUE(matches(replies[1].at("error").at("message").get<std::string>(), c.error))
        << replies[1];
  }
  EXPECT_EQ(simLines({"outbox"}).size(), cases.size());

  simLines({"mode", "--errors", "exit"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Finished done = chatApi(c.input);
    EXPECT_EQ(done.status, 2);
    EXPECT_EQ(done.out, "");
    const std::string prefix = "\xe2\x96\xb6 ERROR ";
    ASSERT_TRUE(done.err.starts_with(prefix)) << done.err;
    // Cuts off the prefix in front and the newline at the end, leaving the bare message. The
    // assertion above has to come first: substr throws if the text is shorter than the prefix.
    EXPECT_TRUE(
        matches(done.err.substr(prefix.size(), done.err.size() - prefix.size() - 1), c.error))
        << done.err;
  }
  EXPECT_EQ(simLines({"outbox"}).size(), cases.size());
}

// Service errors: a JSON error reply, exit 0, and the next request is still served.
TEST_F(ChatApi, ServiceErrorsAreReplies) {
  const Posted incoming = post({"--from", "alice", "--dm", "hi"});
  const std::string conv = incoming.conv;
  const std::string to = R"("conversation_id":")" + conv + R"(")";
  // The limit counts bytes: if it counted characters, these 5001 would be well within 10000.
  std::string wide;  // 5001 two-byte characters: 10002 bytes
  for (int i = 0; i < 5001; ++i) wide += "\xc3\xa9";
  struct Case {
    std::string request;
    std::string error;
  };
  // A malformed id and a well-formed one that matches nothing get different errors, and the
  // wording for a malformed id depends on the method: "conv ID" for send, "conversation ID" for
  // reaction, delete and edit. The channel name nobody,corvane is reported in sorted order, as
  // corvane,nobody.
  const std::vector<Case> cases = {
      {sendTo(conv, std::string(10001, 'a')),
       "message of size 10001 bytes exceeds the maximum length of 10000 bytes"},
      {sendTo(conv, wide), "message of size 10002 bytes exceeds the maximum length of 10000 bytes"},
      {sendTo(std::string(64, 'f'), "hi"), "conversation not found: " + std::string(64, 'f')},
      {sendTo("zz", "hi"), "invalid conv ID: zz"},
      {sendTo("abc", "hi"), "invalid conv ID: abc"},
      {R"({"method":"reaction","params":{"options":{"conversation_id":"zz",)"
       R"("message_id":1,"message":{"body":":+1:"}}}})",
       "invalid conversation ID: zz"},
      {R"({"method":"delete","params":{"options":{"conversation_id":"zz","message_id":1}}})",
       "invalid conversation ID: zz"},
      {R"({"method":"edit","params":{"options":{"conversation_id":"zz",)"
       R"("message_id":1,"message":{"body":"new"}}}})",
       "invalid conversation ID: zz"},
      {R"({"method":"reaction","params":{"options":{"channel":{"name":"nobody,corvane"},)"
       R"("message_id":1,"message":{"body":":+1:"}}}})",
       R"(no conversations matched "corvane,nobody")"},
      {R"({"method":"reaction","params":{"options":{)" + to +
           R"(,"message_id":1,"message":{"body":")" + std::string(10001, 'r') + R"("}}}})",
       "message of size 10001 bytes exceeds the maximum length of 10000 bytes"},
      {R"({"method":"advertisecommands","params":{"options":{"advertisements":)"
       R"([{"type":"everyone","commands":[{"name":"x"}]}]}}})",
       R"(unknown advertisement type "everyone", must be one of 'public', 'teamconvs', )"
       R"('teammembers', or 'conv' see `keybase chat api --help` for more info.)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const Finished done = chatApi(c.request + sendTo(conv, "next"));
    EXPECT_EQ(done.status, 0) << done.err;
    const std::vector<Json> replies = jsonLines(done.out);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0], (Json{{"error", {{"code", 0}, {"message", c.error}}}}));
    EXPECT_EQ(replies[1].at("result").at("message"), "message sent");
  }
  // Exactly at the limit is fine, for a body and a reaction.
  const Finished full = chatApi(sendTo(conv, std::string(10000, 'a')));
  EXPECT_EQ(jsonLines(full.out).at(0).at("result").at("message"), "message sent");
  const Finished reaction =
      chatApi(R"({"method":"reaction","params":{"options":{)" + to +
              R"(,"message_id":1,"message":{"body":")" + std::string(10000, 'r') + R"("}}}})");
  EXPECT_EQ(jsonLines(reaction.out).at(0).at("result").at("message"), "message reacted to");
  const std::vector<Json> outbox = simLines({"outbox"});
  // Each of the 11 runs added its closing send, and the two at the limit came last, so the last
  // two entries are the full body and the full reaction.
  ASSERT_EQ(outbox.size(), cases.size() + 2);
  EXPECT_EQ(outbox[outbox.size() - 2].at("body").get<std::string>().size(), 10000u);
  EXPECT_EQ(outbox.back().at("body").get<std::string>().size(), 10000u);
}

TEST_F(ChatApi, LongLivedProcessAnswersEachRequestAsItArrives) {
  const Posted incoming = post({"--from", "alice", "--dm", "hi"});
  // One process serves both requests with its stdin still open, so a reply held back until end of
  // input would run into the ten-second limit.
  Child child({kProgram, "chat", "api"}, home());
  child.write(sendTo(incoming.conv, "one"));  // no newline: the reply must not wait for one
  EXPECT_EQ(child.readLine(std::chrono::seconds(10)),
            "{\"result\":{\"message\":\"message sent\",\"id\":2}}");
  // Blank space in front of a request is skipped and must not produce a reply or an error of its
  // own.
  child.write(" \n\t" + sendTo(incoming.conv, "two"));
  EXPECT_EQ(child.readLine(std::chrono::seconds(10)),
            "{\"result\":{\"message\":\"message sent\",\"id\":3}}");
  child.closeStdin();
  EXPECT_EQ(child.wait(std::chrono::seconds(10)), 0);
}

}  // namespace
}  // namespace simtest
