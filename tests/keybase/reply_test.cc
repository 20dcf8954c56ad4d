/*
 * Checks how readReply turns a finished process run into the JSON of its result or into an error
 * with an exact message. The runs are built by hand, so no program is started. A table goes
 * through failed exits, signals, empty or malformed output, error envelopes and nesting depth; two
 * smaller tests look at the value given back and at error codes the caller accepts. The first
 * argument is the name that generated messages start with.
 */
#include "keybase/internal/api_reply.h"

#include <gtest/gtest.h>

namespace keybase {
namespace {

// Sets the exit code and leaves the rest of the status at its defaults. The run killed by a signal
// is therefore written out in the table, since it needs both members.
ProcessResult exited(int code, std::string out, std::string err = {}) {
  return {.status = {.code = code}, .stdoutText = std::move(out), .stderrText = std::move(err)};
}

TEST(ReadReply, Outcomes) {
  // The depth rows count the outer object as one level: 63 arrays inside it make 64 and pass, 64
  // arrays make 65 and fail. Brackets within a string do not count, as the row with "[[[[" shows.
  const struct {
    ProcessResult run;
    const char* error;  // nullptr: success
  } cases[] = {
      {exited(0, "{\"result\":{\"message\":\"message sent\",\"id\":5}}\n"), nullptr},
      {exited(0, "{\"id\":1,\"result\":null}\n"), nullptr},
      {exited(0, "notice: something\n{\"result\":{}}\n"), nullptr},
      {exited(0, R"({"error":{"code":0,"message":"message of size 10001 bytes exceeds the maximum )"
                 R"(length of 10000 bytes"}})"
                 "\n"),
       "message of size 10001 bytes exceeds the maximum length of 10000 bytes"},
      // Request and envelope errors as clients since 2020-02 answer them: JSON, exit 0.
      {exited(0, R"({"error":{"code":0,"message":"invalid send v1 options: invalid message, body )"
                 R"(cannot be empty"}})"
                 "\n"),
       "invalid send v1 options: invalid message, body cannot be empty"},
      {exited(0, R"({"error":{"code":0,"message":"invalid v1 method \"\""}})"
                 "\n"),
       "invalid v1 method \"\""},
      {exited(0, R"({"error":{"code":0,"message":"invalid JSON: expected more JSON in input"}})"
                 "\n"),
       "invalid JSON: expected more JSON in input"},
      {exited(0, R"j({"error":{"code":2760,"message":"revision out of date (error 2760)"}})j"),
       "revision out of date (error 2760)"},
      {exited(0, R"({"error":{"code":2760}})"), "keybase kvstore api failed with error code 2760"},
      {exited(0, R"({"error":"odd"})"), "keybase kvstore api failed with error code 0"},
      {exited(2, "", "\xe2\x96\xb6 ERROR invalid v1 method \"\"\n"),
       "keybase kvstore api exited with status 2: \xe2\x96\xb6 ERROR invalid v1 method \"\""},
      {exited(2, "", "\n  first\nsecond\n"), "keybase kvstore api exited with status 2: first"},
      {exited(3, ""), "keybase kvstore api exited with status 3"},
      // A reply that says success does not outweigh a failed exit.
      {exited(1, "{\"result\":{}}"), "keybase kvstore api exited with status 1"},
      {{.status = {.code = -1, .signal = 9}, .stdoutText = {}, .stderrText = {}},
       "keybase kvstore api was killed by signal 9 (SIGKILL)"},
      {exited(0, ""), "keybase kvstore api gave no reply"},
      {exited(0, "  \n"), "keybase kvstore api gave no reply"},
      {exited(0, "not json"), "keybase kvstore api gave an unexpected reply"},
      {exited(0, "[1,2]"), "keybase kvstore api gave an unexpected reply"},
      {exited(0, "{\"status\":\"ok\"}"), "keybase kvstore api gave an unexpected reply"},
      // Read with a depth limit: 64 levels, no more.
      {exited(0, "{\"result\":" + std::string(63, '[') + std::string(63, ']') + "}"), nullptr},
      {exited(0, "{\"result\":" + std::string(64, '[') + std::string(64, ']') + "}"),
       "keybase kvstore api gave an unexpected reply"},
      {exited(0, "{\"result\":\"[[[[\",\"x\":" + std::string(63, '[') + std::string(63, ']') + "}"),
       nullptr},
  };
  for (const auto& c : cases) {
    const auto reply = readReply("keybase kvstore api", c.run);
    if (c.error == nullptr) {
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // reply that holds a value.
      EXPECT_TRUE(reply.has_value()) << c.run.stdoutText << " -> " << reply.error().message;
    } else {
      // Fatal, because error() on the next line needs a reply without a value.
      ASSERT_FALSE(reply.has_value()) << c.run.stdoutText;
      EXPECT_EQ(reply.error().message, c.error);
    }
  }
}

TEST(ReadReply, ResultIsGivenBack) {
  const auto reply =
      readReply("k", exited(0, R"({"result":{"teamName":"acme","entryValue":null,"revision":2}})"));
  ASSERT_TRUE(reply.has_value());
  // at() looks inside "result": the envelope around it is already gone.
  EXPECT_EQ(reply->at("teamName"), "acme");
  EXPECT_EQ(reply->at("revision"), 2);
}

TEST(ReadReply, ChosenErrorCodesCountAsSuccess) {
  const auto notFound =
      exited(0, R"j({"error":{"code":2762,"message":"not found (error 2762)"}})j");
  EXPECT_FALSE(readReply("k", notFound).has_value());
  EXPECT_TRUE(readReply("k", notFound, {2762}).has_value());
  const auto other = exited(0, R"({"error":{"code":2760,"message":"wrong revision"}})");
  // The list names exact codes: 2762 in it does not excuse 2760.
  EXPECT_FALSE(readReply("k", other, {2762}).has_value());
}

}  // namespace
}  // namespace keybase
