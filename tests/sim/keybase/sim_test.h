#pragma once
// A fresh simulator state per test, signed in as "corvane" on device "box", and short ways to
// run the program and its control commands.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim_child.h"
#include "temp_dir.h"

namespace simtest {

using Json = nlohmann::json;

inline const std::string kProgram = KEYBASE_SIM_PROGRAM;
inline const std::string kUser = "corvane";
inline const std::string kDevice = "box";

// Each non-empty line parsed as JSON (a line that is not JSON fails the test).
inline std::vector<Json> jsonLines(const std::string& text) {
  std::vector<Json> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    Json value = Json::parse(line, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << line;
    lines.push_back(std::move(value));
  }
  return lines;
}

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Finished init = sim({"init", "--user", kUser, "--device", kDevice});
    ASSERT_EQ(init.status, 0) << init.err;
  }

  const std::string& home() const { return home_.path; }

  // The program as the bot runs it.
  Finished keybase(const std::vector<std::string>& args, std::string_view input = {}) const {
    return run(kProgram, args, home(), input);
  }
  Finished chatApi(std::string_view input) const { return keybase({"chat", "api"}, input); }
  Finished kvstoreApi(std::string_view input) const { return keybase({"kvstore", "api"}, input); }

  Finished sim(std::vector<std::string> args) const {
    args.insert(args.begin(), "sim");
    return run(kProgram, args, home());
  }
  // A control command that must succeed, its output as JSON lines.
  std::vector<Json> simLines(const std::vector<std::string>& args) const {
    Finished done = sim(args);
    EXPECT_EQ(done.status, 0) << done.err;
    return jsonLines(done.out);
  }

  struct Posted {
    std::uint64_t id = 0;
    std::string conv;
  };
  Posted post(std::vector<std::string> args) const {
    args.insert(args.begin(), "post");
    std::vector<Json> lines = simLines(args);
    if (lines.size() != 1) {
      ADD_FAILURE() << "post printed " << lines.size() << " lines";
      return {};
    }
    return {lines[0].at("id").get<std::uint64_t>(),
            lines[0].at("conversation_id").get<std::string>()};
  }

 private:
  harness::TempDir home_{"keybase-sim-test-"};
};

// A send request to a conversation, as the bot's client writes it.
inline std::string sendTo(const std::string& conv, const std::string& body) {
  return Json{{"method", "send"},
              {"params", {{"options", {{"conversation_id", conv}, {"message", {{"body", body}}}}}}}}
      .dump();
}

}  // namespace simtest
