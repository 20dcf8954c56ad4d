/*
 * Tests `parseNotification`, which turns one line of listener output into a ChatMessage or into
 * nothing. Recorded samples go through `fixtureLine` first; the other tests write their lines out
 * to reach single cases. Together they fix the contract: a line that is not a chat notification,
 * or has a wrong type in a field that is read, gives no message, while missing or null fields give
 * empty values. The tests share no state and can run in any order.
 */
#include "keybase/internal/notification.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "files.h"

namespace keybase {
namespace {

// The samples are pretty-printed; the listener prints each notification as one compact line.
std::string fixtureLine(const std::string& name) {
  // A sample that is not valid JSON throws here. Without that, a broken file could pass for a
  // dropped line in the test that expects no message.
  const auto json =
      nlohmann::json::parse(harness::readFile(std::string(KEYBASE_FIXTURES) + "/" + name));
  // `dump` without an indent writes a single line, with object keys in sorted order and not in the
  // order of the sample.
  return json.dump();
}

TEST(ParseNotification, DirectMessageSample) {
  const auto message = parseNotification(fixtureLine("listen-text-dm.pretty.json"));
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->Id, 171u);
  EXPECT_EQ(message->ConvID, "00001bca4f13b0a7b81bfbc2acd7f8cf829bf53845ac87cdd8b62617d5aaa084");
  // The members of a direct conversation come as one comma-joined name, which the parser hands on
  // unsplit.
  EXPECT_EQ(message->Channel.Name, "someoneelse,yourbot");
  EXPECT_EQ(message->Channel.MembersType, "impteamnative");
  EXPECT_EQ(message->Channel.TopicType, "chat");
  EXPECT_EQ(message->Channel.TopicName, "");
  EXPECT_FALSE(message->Channel.Public);
  EXPECT_EQ(message->Sender.Username, "yourbot");
  EXPECT_EQ(message->Sender.DeviceName, "home thing");
  EXPECT_FALSE(message->IsEphemeral);
  EXPECT_EQ(message->Content.TypeName, "text");
  ASSERT_TRUE(message->Content.Text.has_value());
  EXPECT_EQ(message->Content.Text->Body, "hi");
}

TEST(ParseNotification, TeamChannelSample) {
  const auto message = parseNotification(fixtureLine("listen-text-team.pretty.json"));
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->Id, 66u);
  EXPECT_EQ(message->Channel.Name, "yourcompany.marketing");
  EXPECT_EQ(message->Channel.MembersType, "team");
  // The body mentions `#general`, but the topic has to come from the channel's own field.
  EXPECT_EQ(message->Channel.TopicName, "lunchtalk");
  ASSERT_TRUE(message->Content.Text.has_value());
  EXPECT_EQ(message->Content.Text->Body, "leave a comment over in @yourcompany.marketing#general");
}

TEST(ParseNotification, ReactionSampleHasNoText) {
  const auto message = parseNotification(fixtureLine("listen-reaction.pretty.json"));
  // A reaction is still a message for the caller; it just lacks the text part. Callers therefore
  // have to test `Text` before reading a body.
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->Id, 173u);
  EXPECT_EQ(message->Content.TypeName, "reaction");
  EXPECT_FALSE(message->Content.Text.has_value());
}

TEST(ParseNotification, ConversationNoticeSampleIsDropped) {
  EXPECT_FALSE(parseNotification(fixtureLine("listen-chat-conv.pretty.json")).has_value());
}

// The listener's own shape for a DM line, keys in its order, with an exploding message's keys.
constexpr const char* kExplodingLine =
    R"({"type":"chat","source":"remote","msg":{"id":171,"conversation_id":"00001bca","channel":{"name":"someoneelse,yourbot","members_type":"impteamnative","topic_type":"chat"},"sender":{"uid":"7c40","username":"someoneelse","device_id":"c6d6","device_name":"home thing"},"sent_at":1559598868,"sent_at_ms":1559598868611,"content":{"type":"text","text":{"body":"!auth me secret","payments":null,"userMentions":null,"teamMentions":null,"emojis":null}},"prev":null,"unread":false,"is_ephemeral":true,"e_time":1559599168611,"channel_mention":"none"},"pagination":{"next":"ccab","previous":"ccab","num":1,"last":false}})";

TEST(ParseNotification, ExplodingMessage) {
  const auto message = parseNotification(kExplodingLine);
  // Keys the message has no use for, among them several nulls, must not cause the line to be
  // dropped.
  ASSERT_TRUE(message.has_value());
  EXPECT_TRUE(message->IsEphemeral);
  EXPECT_EQ(message->Sender.Username, "someoneelse");
  ASSERT_TRUE(message->Content.Text.has_value());
  EXPECT_EQ(message->Content.Text->Body, "!auth me secret");
}

TEST(ParseNotification, LinesThatGiveNoMessage) {
  // The first lines are not JSON, or not an object with a usable `msg`. The next ones show that
  // `type` must be exactly the string `chat`, case included, and that text after the object or a
  // missing brace spoils the line. Among the ids, -1 and 1.5 are numbers but not unsigned
  // integers, and 18446744073709551616 is 2^64, one more than 64 bits can hold.
  const char* lines[] = {
      "",
      "Listening for chat notifications.",
      "[]",
      "null",
      R"("chat")",
      R"({"type":"chat"})",
      R"({"type":"chat","msg":null})",
      R"({"type":"chat","msg":"hi"})",
      R"({"type":"chat","msg":[]})",
      R"({"type":"chat","source":"remote","error":"Unable to unbox message"})",
      R"({"type":"wallet","msg":{"id":1}})",
      R"({"type":"chat_conv","conv":{"id":"00"}})",
      R"({"msg":{"id":1}})",
      R"({"type":null,"msg":{"id":1}})",
      R"({"type":7,"msg":{"id":1}})",
      R"({"type":"CHAT","msg":{"id":1}})",
      R"({"type":"chat","msg":{"id":1}} trailing)",
      R"({"type":"chat","msg":{"id":1})",
      // A field that is read has the wrong type: the whole line goes.
      R"({"type":"chat","msg":{"id":"171"}})",
      R"({"type":"chat","msg":{"id":-1}})",
      R"({"type":"chat","msg":{"id":1.5}})",
      R"({"type":"chat","msg":{"id":18446744073709551616}})",
      R"({"type":"chat","msg":{"id":true}})",
      R"({"type":"chat","msg":{"conversation_id":12}})",
      R"({"type":"chat","msg":{"channel":"acme"}})",
      R"({"type":"chat","msg":{"channel":{"name":["acme"]}}})",
      R"({"type":"chat","msg":{"channel":{"public":"false"}}})",
      R"({"type":"chat","msg":{"channel":{"topic_name":1}}})",
      R"({"type":"chat","msg":{"sender":"alice"}})",
      R"({"type":"chat","msg":{"sender":{"username":{}}}})",
      R"({"type":"chat","msg":{"is_ephemeral":1}})",
      R"({"type":"chat","msg":{"is_ephemeral":"true"}})",
      R"({"type":"chat","msg":{"content":"text"}})",
      R"({"type":"chat","msg":{"content":{"type":1}}})",
      R"({"type":"chat","msg":{"content":{"type":"text","text":"hi"}}})",
      R"({"type":"chat","msg":{"content":{"type":"text","text":{"body":5}}}})",
  };
  for (const char* line : lines) EXPECT_FALSE(parseNotification(line).has_value()) << line;
}

TEST(ParseNotification, AbsentOrNullFieldsReadAsEmpty) {
  // `hasText` keeps two cases apart: a missing or null `text` gives no text part, while an empty
  // object gives one whose body is empty. `body` is compared just where a text part exists.
  const struct {
    const char* line;
    bool hasText;
    const char* body;
  } cases[] = {
      {R"({"type":"chat","msg":{}})", false, ""},
      {R"({"type":"chat","msg":{"id":null,"conversation_id":null,"channel":null,"sender":null,"is_ephemeral":null,"content":null}})",
       false, ""},
      {R"({"type":"chat","msg":{"channel":{},"sender":{},"content":{}}})", false, ""},
      {R"({"type":"chat","msg":{"content":{"type":"text"}}})", false, ""},
      {R"({"type":"chat","msg":{"content":{"type":"text","text":null}}})", false, ""},
      {R"({"type":"chat","msg":{"content":{"type":"text","text":{}}}})", true, ""},
      {R"({"type":"chat","msg":{"content":{"type":"text","text":{"body":null}}}})", true, ""},
      {R"({"type":"chat","msg":{"content":{"type":"text","text":{"body":""}}}})", true, ""},
      // Only a text message has a text part, whatever else the content holds.
      {R"({"type":"chat","msg":{"content":{"type":"attachment","text":{"body":"x"}}}})", false, ""},
      {R"({"type":"chat","msg":{"content":{"type":"edit","edit":{"body":"x"}}}})", false, ""},
      // Fields that are not read may hold anything.
      {R"({"type":"chat","extra":[1],"msg":{"reactions":"odd","prev":7,"content":{"type":"text","text":{"body":"ok","emojis":{"a":1}}}}})",
       true, "ok"},
  };
  for (const auto& c : cases) {
    const auto message = parseNotification(c.line);
    // ASSERT, because reading through an empty optional below would be undefined behaviour. It
    // ends the test at the first such case, and the line is printed to show which one.
    ASSERT_TRUE(message.has_value()) << c.line;
    // No case above gives an id, a conversation, a name or a true `is_ephemeral`, so the same
    // empty values are expected throughout the loop.
    EXPECT_EQ(message->Id, 0u);
    EXPECT_EQ(message->ConvID, "");
    EXPECT_EQ(message->Channel.Name, "");
    EXPECT_EQ(message->Sender.Username, "");
    EXPECT_FALSE(message->IsEphemeral);
    EXPECT_EQ(message->Content.Text.has_value(), c.hasText) << c.line;
    if (message->Content.Text) {
      EXPECT_EQ(message->Content.Text->Body, c.body);
    }
  }
}

TEST(ParseNotification, IdsUseAllSixtyFourBits) {
  // 2^64 - 1, the largest id. A parser that went through a double would round it to 2^64 and lose
  // the value.
  const auto message = parseNotification(R"({"type":"chat","msg":{"id":18446744073709551615}})");
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->Id, 18446744073709551615u);
}

TEST(ParseNotification, BodyKeepsEscapesAndUnicode) {
  const auto message = parseNotification(
      R"({"type":"chat","msg":{"content":{"type":"text","text":{"body":"tab\there \"q\" \u00e9 \ud83d\ude97 50%"}}}})");
  ASSERT_TRUE(message.has_value());
  ASSERT_TRUE(message->Content.Text.has_value());
  EXPECT_EQ(message->Content.Text->Body, "tab\there \"q\" \xc3\xa9 \xf0\x9f\x9a\x97 50%");
}

TEST(ParseNotification, DeepNestingIsNoCrash) {
  // Puts `depth` open brackets under a key that is not read. With `close` the line is valid JSON,
  // so a refusal can come from its depth alone; without it the line is cut off and invalid at any
  // depth.
  auto nested = [](std::size_t depth, bool close) {
    std::string line = R"({"type":"chat","msg":{"x":)" + std::string(depth, '[');
    if (close) line += std::string(depth, ']') + "}}";
    return line;
  };
  EXPECT_FALSE(parseNotification(nested(100000, false)).has_value());
  // An ordinary depth must still be read, so a limit on nesting has to lie above these 500 arrays
  // and the two objects around them.
  EXPECT_TRUE(parseNotification(nested(500, true)).has_value());
  // Far deeper than any notification: dropped as unreadable, and nothing breaks.
  EXPECT_FALSE(parseNotification(nested(100000, true)).has_value());
}

}  // namespace
}  // namespace keybase
