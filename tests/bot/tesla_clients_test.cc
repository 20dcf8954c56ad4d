// The Tesla clients a Settings makes carry what that Settings was read with, and nothing of any
// other.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bot/settings.h"
#include "tesla/fake_transport.h"

namespace {

TEST(TeslaClients, TwoSettingsMakeClientsWithTheirOwnTransportOptions) {
  auto fake = std::make_shared<tesla::FakeLog>();
  fake->answer = [](const tesla::HttpRequest&) {
    return tesla::reply(200, R"({"response":[],"count":0})");
  };
  std::mutex mu;
  std::vector<tesla::CurlOptions> made;
  const bot::TeslaTransportMaker recording = [&](const tesla::CurlOptions& options) {
    std::lock_guard lock(mu);
    made.push_back(options);
    return base::Result<std::unique_ptr<tesla::HttpTransport>>(
        std::make_unique<tesla::FakeTransport>(fake));
  };
  const std::string caFile = TESLA_FIXTURES_DIR "/signing_proxy_cert.pem";
  const auto read = [&](std::map<std::string, std::string> env) {
    return bot::readSettings(
        [env](const std::string& name) -> std::optional<std::string> {
          auto it = env.find(name);
          if (it == env.end()) return std::nullopt;
          return it->second;
        },
        recording);
  };
  const bot::SettingsReading lowered =
      read({{"CORVANE_TESLA_TLS_MIN", "1.2"}, {"CORVANE_TESLA_CA_FILE", caFile}});
  const bot::SettingsReading standard = read({});
  ASSERT_TRUE(lowered.ok()) << lowered.problems();
  ASSERT_TRUE(standard.ok()) << standard.problems();

  // Each in turn, twice, so that a client made later still has its own Settings' options.
  tesla::AuthToken token;
  token.AccessToken = "access";
  for (const bot::Settings* s :
       {&lowered.settings, &standard.settings, &lowered.settings, &standard.settings}) {
    auto client = s->teslaClient(token, s->tesla);
    ASSERT_TRUE(client) << client.error().message;
    EXPECT_TRUE(client->vehicles());
  }
  ASSERT_EQ(made.size(), 4u);
  for (const std::size_t i : {0u, 2u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(made[i].tlsMinimum, tesla::TlsVersion::v1_2);
    EXPECT_EQ(made[i].caFile, caFile);
    EXPECT_EQ(made[i].caFileOrigin, "https://owner-api.teslamotors.com");
    EXPECT_EQ(made[i + 1].tlsMinimum, tesla::TlsVersion::v1_3);
    EXPECT_EQ(made[i + 1].caFile, "");
    // Connections are kept per Settings, shared by its clients and by no other Settings'.
    ASSERT_NE(made[i].connections, nullptr);
    ASSERT_NE(made[i + 1].connections, nullptr);
    EXPECT_NE(made[i].connections, made[i + 1].connections);
  }
  EXPECT_EQ(made[0].connections, made[2].connections);
  EXPECT_EQ(made[1].connections, made[3].connections);
  std::lock_guard lock(fake->mu);
  EXPECT_EQ(fake->requests.size(), 4u);
}

// The factory checks its endpoints once, not per client: whatever it checked last must never let
// other addresses through unchecked.
TEST(TeslaClients, EveryChangeOfEndpointsIsCheckedAgain) {
  auto fake = std::make_shared<tesla::FakeLog>();
  const bot::TeslaClientFactory make =
      bot::teslaClients(bot::keptConnectionSettings(), [&](const tesla::CurlOptions&) {
        return base::Result<std::unique_ptr<tesla::HttpTransport>>(
            std::make_unique<tesla::FakeTransport>(fake));
      });
  struct Case {
    const char* authBase;
    const char* apiBase;
    const char* refusal;  // empty: a client is made
  } cases[] = {
      {"https://auth.tesla.com", "https://owner-api.teslamotors.com", ""},
      {"https://auth.tesla.com", "https://owner-api.teslamotors.com", ""},
      {"https://auth.tesla.com", "http://owner-api.teslamotors.com",
       "Tesla endpoint: refusing plain http to \"owner-api.teslamotors.com\": only loopback hosts "
       "may be reached without TLS"},
      {"http://auth.tesla.com", "https://owner-api.teslamotors.com",
       "Tesla endpoint: refusing plain http to \"auth.tesla.com\": only loopback hosts may be "
       "reached without TLS"},
      {"https://auth.tesla.cn", "https://owner-api.vn.cloud.tesla.cn", ""},
      {"https://auth.tesla.com", "ftp://owner-api.teslamotors.com",
       "Tesla endpoint: unsupported URL scheme \"ftp\": only https is allowed"},
      {"https://auth.tesla.cn", "https://owner-api.vn.cloud.tesla.cn", ""},
  };
  tesla::AuthToken token;
  token.AccessToken = "access";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.authBase) + " " + c.apiBase);
    tesla::Endpoints endpoints;
    endpoints.authBase = c.authBase;
    endpoints.apiBase = c.apiBase;
    auto client = make(token, endpoints);
    if (*c.refusal == '\0') {
      EXPECT_TRUE(client) << client.error().message;
    } else {
      ASSERT_FALSE(client);
      EXPECT_EQ(client.error().message, c.refusal);
    }
  }
  EXPECT_EQ(make(std::nullopt, tesla::Endpoints{}).error().message,
            "an OAuth2 token must be provided");
}

}  // namespace
