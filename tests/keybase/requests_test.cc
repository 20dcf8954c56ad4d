/*
 * Pins the exact JSON text of the requests for the chat and key-value APIs. Builders are called
 * with fixed arguments and their whole output is compared as a string, so member order, left-out
 * members and escaping count as well as meaning. Two helpers fill the structs that the channel and
 * advertisement builders take; nothing is sent.
 */
#include "keybase/internal/api_requests.h"

#include <gtest/gtest.h>

namespace keybase {
namespace {

// Members left empty here do not appear in the request: channel("alice,bob") gives
// {"name":"alice,bob"} with neither members_type nor topic_name.
ChatChannel channel(std::string name, std::string membersType = {}, std::string topicName = {}) {
  ChatChannel c;
  c.Name = std::move(name);
  c.MembersType = std::move(membersType);
  c.TopicName = std::move(topicName);
  return c;
}

// Extended stays unset, which leaves extended_description out. An empty usage, by contrast, is
// still written as "usage":"".
AdvertisedCommand command(std::string name, std::string description, std::string usage) {
  AdvertisedCommand c;
  c.Name = std::move(name);
  c.Description = std::move(description);
  c.Usage = std::move(usage);
  return c;
}

TEST(Requests, ChatRequests) {
  // The expected texts are raw strings, so \n in them is a backslash and an n, while the same
  // characters in an argument are a real line break. The id 18446744073709551615 is the largest
  // unsigned 64-bit value; held as a signed number it would come out as -1.
  const struct {
    std::string built;
    const char* expected;
  } cases[] = {
      {requests::send("00ab", "hi 50% %s"),
       R"({"method":"send","params":{"options":{"conversation_id":"00ab","message":{"body":"hi 50% %s"}}}})"},
      {requests::send("00ab", "line\nbreak \"quoted\" \\ é"),
       R"({"method":"send","params":{"options":{"conversation_id":"00ab","message":{"body":"line\nbreak \"quoted\" \\ é"}}}})"},
      {requests::sendToChannel(channel("quillmoor.logs", "team", "corvane"), "[Corvane] Debug: x"),
       R"({"method":"send","params":{"options":{"channel":{"name":"quillmoor.logs","members_type":"team","topic_name":"corvane"},"message":{"body":"[Corvane] Debug: x"}}}})"},
      {requests::sendToChannel(channel("alice,corvanebot", "impteamnative"), "b"),
       R"({"method":"send","params":{"options":{"channel":{"name":"alice,corvanebot","members_type":"impteamnative"},"message":{"body":"b"}}}})"},
      {requests::sendToChannel(channel("alice,bob"), "b"),
       R"({"method":"send","params":{"options":{"channel":{"name":"alice,bob"},"message":{"body":"b"}}}})"},
      {requests::reaction("00ab", 314, ":car:"),
       R"({"method":"reaction","params":{"options":{"conversation_id":"00ab","message_id":314,"message":{"body":":car:"}}}})"},
      {requests::reaction("00ab", 18446744073709551615u, ":+1:"),
       R"({"method":"reaction","params":{"options":{"conversation_id":"00ab","message_id":18446744073709551615,"message":{"body":":+1:"}}}})"},
      {requests::deleteMessage("00ab", 314),
       R"({"method":"delete","params":{"options":{"conversation_id":"00ab","message_id":314}}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.built, c.expected);
}

TEST(Requests, InvalidUtf8IsReplacedNotAFailure) {
  // The body ends in the first two bytes of a three-byte UTF-8 sequence. Both together become one
  // U+FFFD, whose bytes ef bf bd stand in an ordinary literal because a raw string would not read
  // the \x escapes.
  EXPECT_EQ(
      requests::send("00", "cut \xe2\x82"),
      R"({"method":"send","params":{"options":{"conversation_id":"00","message":{"body":"cut )"
      "\xef\xbf\xbd"
      R"("}}}})");
}

TEST(Requests, AdvertiseCommands) {
  std::vector<CommandAdvertisement> adverts(2);
  adverts[0].Type = "public";
  adverts[0].Commands = {command("honk", "Honk the horn", "")};
  adverts[1].Type = "public";
  adverts[1].Commands = {command("temp", "Set the temperature", "<degrees>")};
  // The members go in the order title, desktop body, mobile body.
  adverts[1].Commands[0].Extended = ExtendedDescription{"T", "desk", "mob"};
  adverts[1].TeamName = "acme";
  adverts[1].ConvID = "00ff";
  EXPECT_EQ(
      requests::advertiseCommands("Corvane", adverts),
      R"({"method":"advertisecommands","params":{"options":{"alias":"Corvane","advertisements":[)"
      R"({"type":"public","commands":[{"name":"honk","description":"Honk the horn","usage":""}]},)"
      R"({"type":"public","commands":[{"name":"temp","description":"Set the temperature","usage":"<degrees>",)"
      R"("extended_description":{"title":"T","desktop_body":"desk","mobile_body":"mob"}}],"team_name":"acme","conv_id":"00ff"}]}}})");
  // An empty list still has to be written as an empty array, not left out.
  EXPECT_EQ(
      requests::advertiseCommands("Corvane", {}),
      R"({"method":"advertisecommands","params":{"options":{"alias":"Corvane","advertisements":[]}}})");
}

TEST(Requests, KeyValueRequests) {
  // Revision 0 leaves the member out, while 3 or 4 is written last. A value that is itself JSON
  // stays a string: {"a":1} goes out with its quotes escaped. Numbering "{}" must leave no comma
  // after the id.
  const struct {
    std::string built;
    const char* expected;
  } cases[] = {
      {requests::kvGet("acme", "corvane", "authtok"),
       R"({"method":"get","params":{"options":{"team":"acme","namespace":"corvane","entryKey":"authtok"}}})"},
      {requests::kvPut("acme", "corvane", "startPass", "pa\"ss", 0),
       R"({"method":"put","params":{"options":{"team":"acme","namespace":"corvane","entryKey":"startPass","entryValue":"pa\"ss"}}})"},
      {requests::kvPut("acme", "corvane", "authtok", "{\"a\":1}", 3),
       R"({"method":"put","params":{"options":{"team":"acme","namespace":"corvane","entryKey":"authtok","entryValue":"{\"a\":1}","revision":3}}})"},
      {requests::kvDelete("acme", "corvane", "authtok", 0),
       R"({"method":"del","params":{"options":{"team":"acme","namespace":"corvane","entryKey":"authtok"}}})"},
      {requests::kvDelete("acme", "corvane", "authtok", 4),
       R"({"method":"del","params":{"options":{"team":"acme","namespace":"corvane","entryKey":"authtok","revision":4}}})"},
      // The id the reply must echo goes first.
      {requests::numbered(7, requests::kvGet("acme", "corvane", "authtok")),
       R"({"id":7,"method":"get","params":{"options":{"team":"acme","namespace":"corvane","entryKey":"authtok"}}})"},
      {requests::numbered(9223372036854775807, "{}"), R"({"id":9223372036854775807})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.built, c.expected);
}

}  // namespace
}  // namespace keybase
