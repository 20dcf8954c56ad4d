// The operator's settings as read from the environment, and the command line.
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/version.h"
#include "bot/command_line.h"
#include "bot/setting_variables.h"
#include "bot/settings.h"
#include "files.h"
#include "temp_dir.h"
#include "tesla/vcp/keys.h"
#include "tesla/vcp/signer.h"

namespace {

using Env = std::map<std::string, std::string>;

// Stands in for the environment with a map. An absent name gives nullopt while an empty value
// comes back as an empty string, and the cases below depend on that difference. The lambda holds
// env by reference, so it is usable only while the caller's map lives; a map written inline in the
// call lasts long enough.
bot::SettingsReading readFrom(const Env& env) {
  return bot::readSettings([&env](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

TEST(Settings, NothingSetGivesTheBuiltInValues) {
  const bot::SettingsReading r = readFrom({});
  ASSERT_TRUE(r.ok()) << r.problems();
  const bot::Settings& s = r.settings;
  EXPECT_EQ(s.tesla.authBase, "https://auth.tesla.com");
  EXPECT_EQ(s.tesla.apiBase, "https://owner-api.teslamotors.com");
  EXPECT_EQ(s.teslaSettings.redirectUri, "https://auth.tesla.com/void/callback");
  EXPECT_EQ(s.linkRedirectUri, "tesla://auth/callback");
  EXPECT_EQ(s.logTeam, "quillmoor.logs");
  EXPECT_EQ(s.logChannel, "corvane");
  EXPECT_EQ(s.contact, "@dovrek42");
  EXPECT_EQ(s.replies, bot::ReplyMode::seed);
  EXPECT_EQ(s.logFile, "corvane.log");
  EXPECT_EQ(s.logLevel, logger::Debug);
  EXPECT_TRUE(s.logToConsole);
  EXPECT_EQ(s.teslaSettings.tlsMinimum, tesla::TlsVersion::v1_3);
  EXPECT_EQ(s.teslaSettings.apiCaFile, "");
  std::vector<std::string> names;
  for (const bot::SettingRead& v : r.variables) {
    names.push_back(v.variable);
    EXPECT_FALSE(v.set) << v.variable;
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "CORVANE_TESLA_AUTH_URL", "CORVANE_TESLA_API_URL", "CORVANE_TESLA_TLS_MIN",
                       "CORVANE_TESLA_CA_FILE", "CORVANE_TESLA_REDIRECT_URI",
                       "CORVANE_TESLA_LINK_REDIRECT_URI", "CORVANE_TESLA_WAKE",
                       "CORVANE_TESLA_WAKE_TIMEOUT", "CORVANE_LOG_TEAM", "CORVANE_LOG_CHANNEL",
                       "CORVANE_CONTACT", "CORVANE_REPLIES", "CORVANE_LOG_FILE",
                       "CORVANE_LOG_LEVEL", "CORVANE_LOG_CONSOLE"}));
}

TEST(Settings, EachVariableOverridesItsValue) {
  const struct Case {
    std::string variable, value, shown;
    std::function<bool(const bot::Settings&)> applied;
  } cases[] = {
      {"CORVANE_TESLA_AUTH_URL", "https://auth.tesla.cn", "https://auth.tesla.cn",
       [](const bot::Settings& s) { return s.tesla.authBase == "https://auth.tesla.cn"; }},
      {"CORVANE_TESLA_API_URL", "http://127.0.0.1:8080", "http://127.0.0.1:8080",
       [](const bot::Settings& s) { return s.tesla.apiBase == "http://127.0.0.1:8080"; }},
      // Empty Tesla addresses count as not set, as they always have.
      {"CORVANE_TESLA_API_URL", "", "https://owner-api.teslamotors.com",
       [](const bot::Settings& s) {
         return s.tesla.apiBase == "https://owner-api.teslamotors.com";
       }},
      {"CORVANE_TESLA_TLS_MIN", "1.2", "1.2",
       [](const bot::Settings& s) {
         return s.teslaSettings.tlsMinimum == tesla::TlsVersion::v1_2;
       }},
      {"CORVANE_TESLA_TLS_MIN", "1.3", "1.3",
       [](const bot::Settings& s) {
         return s.teslaSettings.tlsMinimum == tesla::TlsVersion::v1_3;
       }},
      {"CORVANE_TESLA_CA_FILE", TESLA_FIXTURES_DIR "/signing_proxy_cert.pem",
       TESLA_FIXTURES_DIR "/signing_proxy_cert.pem",
       [](const bot::Settings& s) {
         return s.teslaSettings.apiCaFile.ends_with("signing_proxy_cert.pem");
       }},
      {"CORVANE_TESLA_REDIRECT_URI", "tesla://auth/callback", "tesla://auth/callback",
       [](const bot::Settings& s) {
         return s.teslaSettings.redirectUri == "tesla://auth/callback" &&
                s.linkRedirectUri == "tesla://auth/callback";
       }},
      {"CORVANE_TESLA_REDIRECT_URI", "", "https://auth.tesla.com/void/callback",
       [](const bot::Settings& s) {
         return s.teslaSettings.redirectUri == "https://auth.tesla.com/void/callback";
       }},
      {"CORVANE_TESLA_LINK_REDIRECT_URI", "https://auth.tesla.com/void/callback?x=1",
       "https://auth.tesla.com/void/callback?x=1",
       [](const bot::Settings& s) {
         return s.linkRedirectUri == "https://auth.tesla.com/void/callback?x=1" &&
                s.teslaSettings.redirectUri == "https://auth.tesla.com/void/callback";
       }},
      {"CORVANE_LOG_TEAM", "acme.ops", "acme.ops",
       [](const bot::Settings& s) { return s.logTeam == "acme.ops"; }},
      {"CORVANE_LOG_TEAM", "alice,corvanebot", "alice,corvanebot",
       [](const bot::Settings& s) { return s.logTeam == "alice,corvanebot"; }},
      {"CORVANE_LOG_TEAM", "", "", [](const bot::Settings& s) { return s.logTeam.empty(); }},
      {"CORVANE_LOG_CHANNEL", "bot-log_2", "bot-log_2",
       [](const bot::Settings& s) { return s.logChannel == "bot-log_2"; }},
      {"CORVANE_LOG_CHANNEL", "", "", [](const bot::Settings& s) { return s.logChannel.empty(); }},
      {"CORVANE_CONTACT", "@acme_ops", "@acme_ops",
       [](const bot::Settings& s) { return s.contact == "@acme_ops"; }},
      {"CORVANE_REPLIES", "clear", "clear",
       [](const bot::Settings& s) { return s.replies == bot::ReplyMode::clear; }},
      {"CORVANE_REPLIES", "Seed", "seed",
       [](const bot::Settings& s) { return s.replies == bot::ReplyMode::seed; }},
      {"CORVANE_LOG_FILE", "/var/log/corvane/bot.log", "/var/log/corvane/bot.log",
       [](const bot::Settings& s) { return s.logFile == "/var/log/corvane/bot.log"; }},
      {"CORVANE_LOG_FILE", "", "", [](const bot::Settings& s) { return s.logFile.empty(); }},
      {"CORVANE_LOG_LEVEL", "Warning", "warning",
       [](const bot::Settings& s) { return s.logLevel == logger::Warnings; }},
      {"CORVANE_LOG_LEVEL", "1", "critical",
       [](const bot::Settings& s) { return s.logLevel == logger::Critical; }},
      {"CORVANE_LOG_LEVEL", "error", "error",
       [](const bot::Settings& s) { return s.logLevel == logger::Errors; }},
      {"CORVANE_LOG_CONSOLE", "off", "off", [](const bot::Settings& s) { return !s.logToConsole; }},
      {"CORVANE_LOG_CONSOLE", "FALSE", "off",
       [](const bot::Settings& s) { return !s.logToConsole; }},
      {"CORVANE_LOG_CONSOLE", "yes", "on", [](const bot::Settings& s) { return s.logToConsole; }},
      {"CORVANE_TESLA_WAKE", "on", "on", [](const bot::Settings& s) { return s.wakeCars; }},
      {"CORVANE_TESLA_WAKE", "OFF", "off", [](const bot::Settings& s) { return !s.wakeCars; }},
      {"CORVANE_TESLA_WAKE", "", "off", [](const bot::Settings& s) { return !s.wakeCars; }},
      {"CORVANE_TESLA_WAKE_TIMEOUT", "90s", "1m30s",
       [](const bot::Settings& s) { return s.wakeTimeout == std::chrono::seconds(90); }},
      {"CORVANE_TESLA_WAKE_TIMEOUT", "5m", "5m",
       [](const bot::Settings& s) { return s.wakeTimeout == std::chrono::minutes(5); }},
      {"CORVANE_TESLA_WAKE_TIMEOUT", "2.5s", "2500ms",
       [](const bot::Settings& s) { return s.wakeTimeout == std::chrono::milliseconds(2500); }},
      {"CORVANE_TESLA_WAKE_TIMEOUT", "", "50s",
       [](const bot::Settings& s) { return s.wakeTimeout == std::chrono::seconds(50); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable + "=" + c.value);
    const bot::SettingsReading r = readFrom({{c.variable, c.value}});
    ASSERT_TRUE(r.ok()) << r.problems();
    EXPECT_TRUE(c.applied(r.settings));
    for (const bot::SettingRead& v : r.variables) {
      if (v.variable != c.variable) {
        EXPECT_FALSE(v.set) << v.variable;
        continue;
      }
      EXPECT_EQ(v.set, !(c.value.empty() && c.variable.starts_with("CORVANE_TESLA_")));
      EXPECT_EQ(v.shown, c.shown);
    }
  }
}

TEST(Settings, AMalformedValueIsNamedWithWhatItExpects) {
  const struct Case {
    std::string variable, value, problem;
  } cases[] = {
      {"CORVANE_TESLA_AUTH_URL", "http://auth.example.com",
       "CORVANE_TESLA_AUTH_URL: expected an https:// base address such as https://auth.tesla.cn "
       "(http:// only to a loopback host); got \"http://auth.example.com\""},
      {"CORVANE_TESLA_API_URL", "owner-api",
       "CORVANE_TESLA_API_URL: expected an https:// base address such as https://auth.tesla.cn "
       "(http:// only to a loopback host); got \"owner-api\""},
      {"CORVANE_TESLA_TLS_MIN", "1.1", "CORVANE_TESLA_TLS_MIN: expected 1.2 or 1.3; got \"1.1\""},
      {"CORVANE_REPLIES", "plain", "CORVANE_REPLIES: expected seed or clear; got \"plain\""},
      {"CORVANE_TESLA_CA_FILE", "/nonexistent/proxy.pem",
       "CORVANE_TESLA_CA_FILE: expected a readable PEM file of certificates to trust for "
       "CORVANE_TESLA_API_URL only; got \"/nonexistent/proxy.pem\""},
      // A user or password in an address is refused, and not shown.
      {"CORVANE_TESLA_AUTH_URL", "https://owner%40example.com:s3cr3t@auth.tesla.com",
       "CORVANE_TESLA_AUTH_URL: expected an https:// base address such as https://auth.tesla.cn "
       "(http:// only to a loopback host), without a user or password; got "
       "\"https://*****@auth.tesla.com\""},
      {"CORVANE_TESLA_API_URL", "http://proxy:s3cr3t@127.0.0.1:4443",
       "CORVANE_TESLA_API_URL: expected an https:// base address such as https://auth.tesla.cn "
       "(http:// only to a loopback host), without a user or password; got "
       "\"http://*****@127.0.0.1:4443\""},
      {"CORVANE_TESLA_API_URL", "https://s3cr3t@owner-api.teslamotors.com/",
       "CORVANE_TESLA_API_URL: expected an https:// base address such as https://auth.tesla.cn "
       "(http:// only to a loopback host), without a user or password; got "
       "\"https://*****@owner-api.teslamotors.com/\""},
      {"CORVANE_TESLA_API_URL", "https://a:s3cr3t@b@localhost\\x?y@z",
       "CORVANE_TESLA_API_URL: expected an https:// base address such as https://auth.tesla.cn "
       "(http:// only to a loopback host), without a user or password; got "
       "\"https://*****@localhost\\x?y@z\""},
      {"CORVANE_TESLA_API_URL", "s3cr3t:x@localhost",
       "CORVANE_TESLA_API_URL: expected an https:// base address such as https://auth.tesla.cn "
       "(http:// only to a loopback host), without a user or password; got \"*****@localhost\""},
      {"CORVANE_TESLA_REDIRECT_URI", "tesla://me:s3cr3t@auth/callback",
       "CORVANE_TESLA_REDIRECT_URI: expected a redirect URI registered for Tesla's client id "
       "ownerapi, such as tesla://auth/callback, without a user or password; got "
       "\"tesla://*****@auth/callback\""},
      // A CA file must be a regular file holding a certificate.
      {"CORVANE_TESLA_CA_FILE", "/dev/zero",
       "CORVANE_TESLA_CA_FILE: expected a readable PEM file of certificates to trust for "
       "CORVANE_TESLA_API_URL only; got \"/dev/zero\""},
      {"CORVANE_TESLA_CA_FILE", TESLA_FIXTURES_DIR,
       "CORVANE_TESLA_CA_FILE: expected a readable PEM file of certificates to trust for "
       "CORVANE_TESLA_API_URL only; got \"" TESLA_FIXTURES_DIR "\""},
      {"CORVANE_TESLA_CA_FILE", TESLA_FIXTURES_DIR "/vehicles_cassette.json",
       "CORVANE_TESLA_CA_FILE: expected a readable PEM file of certificates to trust for "
       "CORVANE_TESLA_API_URL only; got \"" TESLA_FIXTURES_DIR "/vehicles_cassette.json\""},
      {"CORVANE_TESLA_REDIRECT_URI", "auth/callback",
       "CORVANE_TESLA_REDIRECT_URI: expected a redirect URI registered for Tesla's client id "
       "ownerapi, such as tesla://auth/callback; got \"auth/callback\""},
      {"CORVANE_TESLA_LINK_REDIRECT_URI", "tesla://auth/callback ",
       "CORVANE_TESLA_LINK_REDIRECT_URI: expected a redirect URI registered for Tesla's client id "
       "ownerapi, such as tesla://auth/callback; got \"tesla://auth/callback \""},
      {"CORVANE_TESLA_LINK_REDIRECT_URI", "1a://x",
       "CORVANE_TESLA_LINK_REDIRECT_URI: expected a redirect URI registered for Tesla's client id "
       "ownerapi, such as tesla://auth/callback; got \"1a://x\""},
      {"CORVANE_LOG_TEAM", "acme logs",
       "CORVANE_LOG_TEAM: expected a Keybase team name (letters, digits and _, a . before a "
       "sub-team), or nothing for no log channel; got \"acme logs\""},
      {"CORVANE_LOG_TEAM", "acme..logs",
       "CORVANE_LOG_TEAM: expected a Keybase team name (letters, digits and _, a . before a "
       "sub-team), or nothing for no log channel; got \"acme..logs\""},
      {"CORVANE_LOG_CHANNEL", "#general",
       "CORVANE_LOG_CHANNEL: expected a channel name (letters, digits, - and _), or nothing for "
       "the team's own conversation; got \"#general\""},
      {"CORVANE_CONTACT", " ",
       "CORVANE_CONTACT: expected whom users should contact, such as @yourname, on one line; got "
       "\" \""},
      {"CORVANE_CONTACT", "@ops\nforged line",
       "CORVANE_CONTACT: expected whom users should contact, such as @yourname, on one line; got "
       "\"@ops?forged line\""},
      {"CORVANE_LOG_LEVEL", "0",
       "CORVANE_LOG_LEVEL: expected one of critical, error, warning, info, debug, or 1 to 5; got "
       "\"0\""},
      {"CORVANE_LOG_LEVEL", "verbose",
       "CORVANE_LOG_LEVEL: expected one of critical, error, warning, info, debug, or 1 to 5; got "
       "\"verbose\""},
      {"CORVANE_LOG_CONSOLE", "", "CORVANE_LOG_CONSOLE: expected on or off; got \"\""},
      {"CORVANE_TESLA_WAKE", "sometimes",
       "CORVANE_TESLA_WAKE: expected off or on; got \"sometimes\""},
  };
  // A wait is a duration, longer than nothing and at most five minutes.
  for (const char* value : {"5m1s", "1h", "0s", "-10s", "50", "fifty seconds"}) {
    SCOPED_TRACE(value);
    const bot::SettingsReading r = readFrom({{"CORVANE_TESLA_WAKE_TIMEOUT", value}});
    EXPECT_EQ(r.problems(),
              std::string("CORVANE_TESLA_WAKE_TIMEOUT: expected a duration of at most 5m, such as "
                          "50s or 2m; got \"") +
                  value + "\"\n");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable + "=" + c.value);
    const bot::SettingsReading r = readFrom({{c.variable, c.value}});
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.problems(), c.problem + "\n");
    for (const bot::SettingRead& v : r.variables) {
      EXPECT_EQ(v.shown.find("s3cr3t"), std::string::npos) << v.variable;
    }
  }
  // Files that are not a certificate, though they look like one or are empty.
  harness::TempDir dir;
  const struct {
    const char* name;
    std::string text;
  } notCertificates[] = {
      {"empty.pem", ""},
      {"garbled.pem",
       "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END "
       "CERTIFICATE-----\n"},
      {"key.pem",
       "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIA==\n-----END PRIVATE "
       "KEY-----\n"},
  };
  for (const auto& f : notCertificates) {
    SCOPED_TRACE(f.name);
    const std::string path = dir.path + "/" + f.name;
    harness::writeFile(path, f.text);
    EXPECT_FALSE(readFrom({{"CORVANE_TESLA_CA_FILE", path}}).ok());
  }
  // A bundle whose first block is some other PEM still holds a certificate.
  const std::string bundle = dir.path + "/bundle.pem";
  harness::writeFile(bundle, notCertificates[2].text +
                                 harness::readFile(TESLA_FIXTURES_DIR "/signing_proxy_cert.pem"));
  EXPECT_TRUE(readFrom({{"CORVANE_TESLA_CA_FILE", bundle}}).ok());
  // Every malformed one is named, not only the first.
  const bot::SettingsReading two =
      readFrom({{"CORVANE_LOG_LEVEL", "loud"}, {"CORVANE_LOG_CONSOLE", "maybe"}});
  EXPECT_EQ(two.problems(),
            "CORVANE_LOG_LEVEL: expected one of critical, error, warning, info, debug, or 1 to 5; "
            "got \"loud\"\nCORVANE_LOG_CONSOLE: expected on or off; got \"maybe\"\n");
}

TEST(Settings, FleetModeSwitchesTheTeslaDefaultsTogether) {
  const bot::SettingsReading owner = readFrom({});
  EXPECT_FALSE(owner.settings.tesla.fleet.on);

  const bot::SettingsReading fleet =
      readFrom({{"CORVANE_TESLA_API_MODE", "Fleet"}, {"CORVANE_TESLA_CLIENT_ID", "abc-123_x"}});
  ASSERT_TRUE(fleet.ok()) << fleet.problems();
  const tesla::Endpoints& t = fleet.settings.tesla;
  EXPECT_TRUE(t.fleet.on);
  EXPECT_EQ(t.fleet.clientId, "abc-123_x");
  EXPECT_EQ(t.fleet.tokenUrl, "https://fleet-auth.prd.vn.cloud.tesla.com/oauth2/v3/token");
  EXPECT_EQ(t.fleet.audience, "https://fleet-api.prd.na.vn.cloud.tesla.com");
  // Without an address of its own it talks to the audience's region directly.
  EXPECT_EQ(t.apiBase, "https://fleet-api.prd.na.vn.cloud.tesla.com");
  EXPECT_EQ(t.authBase, "https://auth.tesla.com");
  std::map<std::string, std::string> shown;
  for (const bot::SettingRead& v : fleet.variables) shown[v.variable] = v.shown;
  // Fleet mode lists every Tesla variable, set or not.
  EXPECT_EQ(fleet.variables.size(), 21u);
  EXPECT_EQ(shown["CORVANE_TESLA_AUDIENCE"], "https://fleet-api.prd.na.vn.cloud.tesla.com");
  EXPECT_EQ(shown["CORVANE_TESLA_API_MODE"], "fleet");
  EXPECT_EQ(shown["CORVANE_TESLA_API_URL"], "https://fleet-api.prd.na.vn.cloud.tesla.com");

  const bot::SettingsReading proxy =
      readFrom({{"CORVANE_TESLA_API_MODE", "fleet"},
                {"CORVANE_TESLA_CLIENT_ID", "abc"},
                {"CORVANE_TESLA_API_URL", "https://localhost:4443"},
                {"CORVANE_TESLA_AUDIENCE", "https://fleet-api.prd.eu.vn.cloud.tesla.com/"},
                {"CORVANE_TESLA_TOKEN_URL", "http://127.0.0.1:9/oauth2/v3/token"}});
  ASSERT_TRUE(proxy.ok()) << proxy.problems();
  EXPECT_EQ(proxy.settings.tesla.apiBase, "https://localhost:4443");
  EXPECT_EQ(proxy.settings.tesla.fleet.audience, "https://fleet-api.prd.eu.vn.cloud.tesla.com");
  EXPECT_EQ(proxy.settings.tesla.fleet.tokenUrl, "http://127.0.0.1:9/oauth2/v3/token");
}

TEST(Settings, FleetModeProblemsAreNamed) {
  const struct Case {
    Env env;
    std::string problems;
  } cases[] = {
      {{{"CORVANE_TESLA_API_MODE", "signed"}},
       "CORVANE_TESLA_API_MODE: expected owner or fleet; got \"signed\"\n"},
      {{{"CORVANE_TESLA_API_MODE", "fleet"}},
       "CORVANE_TESLA_CLIENT_ID: required with CORVANE_TESLA_API_MODE=fleet: the client id of "
       "your app at developer.tesla.com\n"},
      {{{"CORVANE_TESLA_API_MODE", "fleet"}, {"CORVANE_TESLA_CLIENT_ID", "a b"}},
       "CORVANE_TESLA_CLIENT_ID: expected the client id of your app at developer.tesla.com "
       "(letters, digits and -); got \"a b\"\n"},
      {{{"CORVANE_TESLA_API_MODE", "fleet"},
        {"CORVANE_TESLA_CLIENT_ID", "abc"},
        {"CORVANE_TESLA_AUDIENCE", "https://fleet-api.example.com"}},
       "CORVANE_TESLA_AUDIENCE: expected one of Tesla's regional Fleet bases: "
       "https://fleet-api.prd.na.vn.cloud.tesla.com, https://fleet-api.prd.eu.vn.cloud.tesla.com "
       "or https://fleet-api.prd.cn.vn.cloud.tesla.cn; got \"https://fleet-api.example.com\"\n"},
      {{{"CORVANE_TESLA_API_MODE", "fleet"},
        {"CORVANE_TESLA_CLIENT_ID", "abc"},
        {"CORVANE_TESLA_TOKEN_URL", "https://app:s3cr3t@fleet-auth.prd.vn.cloud.tesla.com/t"}},
       "CORVANE_TESLA_TOKEN_URL: expected an https:// address such as "
       "https://fleet-auth.prd.vn.cloud.tesla.com/oauth2/v3/token, without a user or password; "
       "got \"https://*****@fleet-auth.prd.vn.cloud.tesla.com/t\"\n"},
      // The Fleet variables mean nothing to the owner API.
      {{{"CORVANE_TESLA_CLIENT_ID", "abc"}},
       "CORVANE_TESLA_CLIENT_ID: read only with CORVANE_TESLA_API_MODE=fleet\n"},
  };
  for (const Case& c : cases) {
    const bot::SettingsReading r = readFrom(c.env);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.problems(), c.problems);
  }
}

// With a key file Fleet mode signs its own commands: the key is loaded at start, and a file that
// will not do stops the bot there with what is wrong with it.
TEST(Settings, TheKeyFileIsLoadedAtStartOrRefused) {
  harness::TempDir dir;
  auto pair = tesla::vcp::createKeyPair(dir.path);
  ASSERT_TRUE(pair.has_value()) << pair.error().message;
  const Env fleet = {{"CORVANE_TESLA_API_MODE", "fleet"},
                     {"CORVANE_TESLA_CLIENT_ID", "family-app"}};
  auto with = [&fleet](Env more) {
    more.insert(fleet.begin(), fleet.end());
    return more;
  };

  const bot::SettingsReading signing =
      readFrom(with({{"CORVANE_TESLA_KEY_FILE", pair->privateKey},
                     {"CORVANE_TESLA_APP_DOMAIN", "family.example"}}));
  ASSERT_TRUE(signing.ok()) << signing.problems();
  const tesla::FleetApi& api = signing.settings.tesla.fleet;
  ASSERT_TRUE(api.signer != nullptr);
  EXPECT_EQ(api.signer->key().publicPem().value(), harness::readFile(pair->publicKey));
  EXPECT_EQ(api.appDomain, "family.example");
  EXPECT_EQ(signing.settings.teslaKeyFile, pair->privateKey);
  // Copies of the settings share the signer, and with it the sessions with every car.
  const bot::Settings copy = signing.settings;
  EXPECT_EQ(copy.tesla.fleet.signer, api.signer);
  std::map<std::string, std::string> shown;
  for (const bot::SettingRead& v : signing.variables) shown[v.variable] = v.shown;
  EXPECT_EQ(shown["CORVANE_TESLA_KEY_FILE"], pair->privateKey);
  EXPECT_EQ(shown["CORVANE_TESLA_APP_DOMAIN"], "family.example");
  // Without one, Fleet mode sends REST commands, for a signing proxy.
  EXPECT_EQ(readFrom(fleet).settings.tesla.fleet.signer, nullptr);

  const std::string open = dir.path + "/open.pem";
  harness::writeFile(open, harness::readFile(pair->privateKey));
  ASSERT_EQ(::chmod(open.c_str(), 0640), 0);
  const std::string notKey = dir.path + "/public.pem";
  harness::writeFile(notKey, harness::readFile(pair->publicKey));
  ASSERT_EQ(::chmod(notKey.c_str(), 0600), 0);
  const std::string locked = dir.path + "/locked.pem";
  harness::writeFile(locked, harness::readFile(pair->privateKey));
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  const std::string domain = "family.example";
  const struct Case {
    Env env;
    std::string problems;
  } cases[] = {
      {with({{"CORVANE_TESLA_KEY_FILE", dir.path + "/missing.pem"},
             {"CORVANE_TESLA_APP_DOMAIN", domain}}),
       "CORVANE_TESLA_KEY_FILE: the key file " + dir.path +
           "/missing.pem: No such file or directory\n"},
      {with({{"CORVANE_TESLA_KEY_FILE", open}, {"CORVANE_TESLA_APP_DOMAIN", domain}}),
       "CORVANE_TESLA_KEY_FILE: the key file " + open +
           ": readable by group or others (chmod 600 it)\n"},
      {with({{"CORVANE_TESLA_KEY_FILE", notKey}, {"CORVANE_TESLA_APP_DOMAIN", domain}}),
       "CORVANE_TESLA_KEY_FILE: the key file " + notKey + ": not a PEM P-256 private key\n"},
      {with({{"CORVANE_TESLA_KEY_FILE", dir.path}, {"CORVANE_TESLA_APP_DOMAIN", domain}}),
       "CORVANE_TESLA_KEY_FILE: the key file " + dir.path + ": not a regular file\n"},
      {with({{"CORVANE_TESLA_KEY_FILE", pair->privateKey}}),
       "CORVANE_TESLA_APP_DOMAIN: required with CORVANE_TESLA_KEY_FILE: your app's domain "
       "(family.example), where its public key is served\n"},
      {with({{"CORVANE_TESLA_KEY_FILE", pair->privateKey},
             {"CORVANE_TESLA_APP_DOMAIN", "https://family.example/"}}),
       "CORVANE_TESLA_APP_DOMAIN: expected your app's domain as registered at "
       "developer.tesla.com, such as family.example; got \"https://family.example/\"\n"},
      // The owner API has no use for them.
      {{{"CORVANE_TESLA_KEY_FILE", pair->privateKey}, {"CORVANE_TESLA_APP_DOMAIN", domain}},
       "CORVANE_TESLA_KEY_FILE: read only with CORVANE_TESLA_API_MODE=fleet\n"
       "CORVANE_TESLA_APP_DOMAIN: read only with CORVANE_TESLA_API_MODE=fleet\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problems);
    const bot::SettingsReading r = readFrom(c.env);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.problems(), c.problems);
  }
  // Root reads any file, so only another user sees a file it may not read refused.
  if (::geteuid() != 0) {
    const bot::SettingsReading r =
        readFrom(with({{"CORVANE_TESLA_KEY_FILE", locked}, {"CORVANE_TESLA_APP_DOMAIN", domain}}));
    EXPECT_EQ(r.problems(),
              "CORVANE_TESLA_KEY_FILE: the key file " + locked + ": Permission denied\n");
  }
}

TEST(Settings, TheServicesFileFillsWhatTheEnvironmentLeavesUnset) {
  harness::TempDir dir;
  const std::string path = dir.path + "/corvane.env";
  // The text covers the file's syntax in one go. Blank lines and lines starting with # or ; are
  // skipped, spaces around the name and the value are dropped, and one pair of single or double
  // quotes is removed. A line without an equals sign is passed over and causes no problem, since
  // the reading below must be ok.
  harness::writeFile(path,
                     "# the operator's\n"
                     "; also a comment\n"
                     "\n"
                     "CORVANE_LOG_TEAM=acme.ops\n"
                     "  CORVANE_CONTACT = \"the ops team\"  \n"
                     "CORVANE_LOG_LEVEL='warning'\n"
                     "#CORVANE_LOG_FILE=elsewhere.log\n"
                     "not a setting\n"
                     "CORVANE_LOG_CHANNEL=first\n"
                     "CORVANE_LOG_CHANNEL=botlog\n");
  const Env env = {{"CORVANE_LOG_LEVEL", "error"}};
  // The file is layered under the lookup by wrapping it, so readSettings sees one source and needs
  // no knowledge of the file. The level shows the order: the lookup says error and the file says
  // warning, and error is the result.
  const bot::SettingsReading r = bot::readSettings(bot::withSettingsFile(
      [&env](const std::string& name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
      },
      path));
  ASSERT_TRUE(r.ok()) << r.problems();
  EXPECT_EQ(r.settings.logTeam, "acme.ops");
  EXPECT_EQ(r.settings.contact, "the ops team");
  EXPECT_EQ(r.settings.logChannel, "botlog");      // the last assignment
  EXPECT_EQ(r.settings.logLevel, logger::Errors);  // the environment first
  EXPECT_EQ(r.settings.logFile, "corvane.log");    // commented out
  // No file: the environment alone.
  const bot::SettingsReading none =
      bot::readSettings(bot::withSettingsFile(bot::processEnvironment, dir.path + "/missing"));
  // A file that does not exist is not a problem. The lookup here is bot::processEnvironment rather
  // than a map, so the values can vary with where the test runs, and only ok() is checked.
  EXPECT_TRUE(none.ok());
}

// The first group of every match of `pattern` in `text`.
std::set<std::string> namesIn(const std::string& text, const std::regex& pattern) {
  std::set<std::string> names;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
    names.insert((*it)[1].str());
  }
  return names;
}

// The table of variables is the one list of them: --help, the README's settings table and the
// annotated example file each name every variable of it, and no other.
TEST(Settings, EveryVariableIsInTheHelpTheReadmeAndTheExampleFile) {
  std::set<std::string> table;
  for (const bot::SettingVariable& v : bot::settingVariables()) table.insert(std::string(v.name));
  EXPECT_EQ(table.size(), 21u);
  const std::string readme = harness::readFile(CORVANE_SOURCE_DIR "/README.md");
  const std::string example = harness::readFile(CORVANE_SOURCE_DIR "/packaging/corvane.env");
  ASSERT_FALSE(readme.empty());
  ASSERT_FALSE(example.empty());
  EXPECT_EQ(namesIn(bot::helpText(), std::regex("\n  (CORVANE_[A-Z_]+) ")), table) << "--help";
  EXPECT_EQ(namesIn(readme, std::regex("\n\\| `(CORVANE_[A-Z_]+)` \\|")), table)
      << "README's settings table";
  EXPECT_EQ(namesIn(example, std::regex("(?:^|\n)#?(CORVANE_[A-Z_]+)=")), table)
      << "packaging/corvane.env";
}

// The arguments come without the program's name, so an empty list means that nothing was typed
// after it. Help and a command can be present together: check --help keeps the command, which lets
// the caller tell whose help was asked for.
TEST(CommandLine, ArgumentsChooseWhatRuns) {
  const struct Case {
    std::vector<std::string> args;
    bool help, version;
    std::string command;  // empty: run the bot
  } cases[] = {
      {{}, false, false, ""},
      {{"--help"}, true, false, ""},
      {{"-h"}, true, false, ""},
      {{"--version"}, false, true, ""},
      {{"check"}, false, false, "check"},
      {{"check", "--help"}, true, false, "check"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto line = bot::parseCommandLine(c.args);
    // A refused command line holds an error instead of a result, so the test must stop here before
    // the fields are read.
    ASSERT_TRUE(line.has_value()) << line.error().message;
    EXPECT_EQ(line->help, c.help);
    EXPECT_EQ(line->version, c.version);
    // With no subcommand, command is empty and must be tested before its name is read. The case
    // table writes that as an empty string.
    EXPECT_EQ(line->command ? std::string(line->command->name) : "", c.command);
    EXPECT_TRUE(line->operands.empty());
  }
}

// The wording tells the kinds of mistake apart. A known option given a value, as in --version=2,
// is not called unknown. A surplus argument after a command is reported under that command, with
// the prefix corvane check instead of plain corvane.
TEST(CommandLine, EveryErrorNamesTheArgument) {
  const struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--verbose"}, "corvane: unknown option --verbose (corvane --help lists what there is)"},
      {{"-x"}, "corvane: unknown option -x (corvane --help lists what there is)"},
      {{"--version=2"}, "corvane: option --version takes no value"},
      {{"start"}, "corvane: unknown command \"start\" (corvane --help lists what there is)"},
      {{"check", "now"}, "corvane check: unexpected argument \"now\""},
      {{"--help", "--version"}, "corvane: options --help and --version exclude each other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto line = bot::parseCommandLine(c.args);
    // The error may be read only when there is no value, so this check has to end the test on
    // failure.
    ASSERT_FALSE(line.has_value());
    EXPECT_EQ(line.error().message, c.error);
  }
}

// `keys` is two commands, told apart by the word after it.
TEST(CommandLine, KeysTakesNewWithAFolderOrShow) {
  for (const auto& [args, summary] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"keys", "new", "/etc/corvane"}, "make the key pair"},
           {{"keys", "show"}, "print the public key"}}) {
    auto line = bot::parseCommandLine(args);
    ASSERT_TRUE(line.has_value()) << line.error().message;
    ASSERT_NE(line->command, nullptr);
    EXPECT_EQ(line->command->name, "keys");
    EXPECT_TRUE(std::string(line->command->summary).starts_with(summary));
    EXPECT_EQ(line->operands, std::vector<std::string>(args.begin() + 1, args.end()));
  }
  EXPECT_TRUE(bot::parseCommandLine({"keys", "--help"}).has_value());
  const struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"keys"}, "corvane keys: missing new DIR or show"},
      {{"keys", "new"}, "corvane keys new: missing DIR"},
      {{"keys", "old"}, "corvane keys: unknown command \"old\", expected new DIR or show"},
      {{"keys", "show", "now"}, "corvane keys show: unexpected argument \"now\""},
      {{"keys", "new", "a", "b"}, "corvane keys: unexpected argument \"b\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto line = bot::parseCommandLine(c.args);
    ASSERT_FALSE(line.has_value());
    EXPECT_EQ(line.error().message, c.error);
  }
  const std::string help = bot::helpText();
  EXPECT_NE(help.find("\n  keys new DIR\n"), std::string::npos) << help;
  EXPECT_NE(help.find("\n  keys show\n"), std::string::npos) << help;
}

TEST(CommandLine, HelpListsEveryCommandAndVersionIsTheBuilds) {
  const std::string help = bot::helpText();
  for (const bot::Subcommand& c : bot::subcommands()) {
    // The line break and two spaces tie the match to the start of a line in the command list.
    // Without them, a name that merely occurs in a sentence of the help would pass.
    EXPECT_NE(help.find("\n  " + std::string(c.name)), std::string::npos) << c.name;
  }
  for (const char* option : {"--help", "--version", "CORVANE_LOG_TEAM", "CORVANE_CONTACT"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(bot::versionText(), "corvane " + std::string(base::kVersion) + "\n");
  // The version compiled into the program must equal the one the build passes in, so the two
  // cannot drift apart.
  EXPECT_EQ(base::kVersion, CORVANE_PROJECT_VERSION);
}

}  // namespace
