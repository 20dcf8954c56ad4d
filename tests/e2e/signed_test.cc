// Fleet mode with the bot's own key, through the real binary against the simulator's Fleet API
// without a signing proxy: a car that takes only signed commands is honked, unlocked, its trunk
// opened and its climate set; an unpaired key fails and the log names the pairing link; a car
// that reboots between two commands does both; an older car gets REST commands. Then the key
// file refused at start, and `corvane keys`.
#include <sys/stat.h>

#include "tesla/vcp/keys.h"
#include "tesla_fixture.h"

namespace {

using namespace e2e;

const std::string kComet = "/api/1/vehicles/5YJ3E1EA7KF317402";
const std::string kRocket = "/api/1/vehicles/5YJSA1CN5CFP01657";
const std::string kScenarioFile =
    std::string(CORVANE_SOURCE_DIR) + "/tests/e2e/signed_scenario.json";
const std::string kPairingLink = "https://tesla.com/_ak/family.example";

// The bot's key pair, made before the simulator that pairs its public half with Comet.
struct BotKey {
  harness::TempDir dir;
  tesla::vcp::KeyPairFiles files = tesla::vcp::createKeyPair(dir.path).value();

  harness::ScenarioText scenario() const {
    Json s = Json::parse(harness::readFile(kScenarioFile));
    s["accounts"][0]["vehicles"][0]["enrolled_keys"] = {harness::readFile(files.publicKey)};
    return {s.dump()};
  }
  std::map<std::string, std::string> settings() const {
    return {{"CORVANE_TESLA_API_MODE", "fleet"},
            {"CORVANE_TESLA_CLIENT_ID", "family-app"},
            {"CORVANE_TESLA_TOKEN_URL", "{sim}/oauth2/v3/token"},
            {"CORVANE_TESLA_KEY_FILE", files.privateKey},
            {"CORVANE_TESLA_APP_DOMAIN", "family.example"}};
  }
};

class Signed : public BotKey, public TeslaBot {
 protected:
  Signed() : TeslaBot(scenario(), settings()) {}

  // Every request the bot made of the simulated Tesla, as "METHOD path", and for a signed
  // command what the car made of it: "POST …/signed_command session_info_request INFOTAINMENT",
  // "POST …/signed_command honk_horn", "… INCORRECT_EPOCH".
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const Json& r : tesla.requests()) {
      std::string line = r.value("method", "") + " " + r.value("path", "");
      if (!r.value("query", "").empty()) line += "?" + r.value("query", "");
      if (const auto s = r.find("signed_command"); s != r.end()) {
        if (s->value("type", "") == "session_info_request") {
          line += " session_info_request " + s->value("domain", "");
        } else if (s->contains("fault")) {
          line += " " + s->value("fault", "");
        } else {
          line += " " + s->value("command", "");
        }
      }
      out.push_back(line);
    }
    return out;
  }
  Json comet() { return tesla.get("/sim/state")["accounts"][0]["vehicles"][0]; }
  void car(const Json& knobs) {
    Json body = knobs;
    body["vin"] = "5YJ3E1EA7KF317402";
    tesla.post("/sim/car", body);
  }
};

TEST_F(Signed, ACarThatTakesOnlySignedCommandsIsCommandedWithoutAProxy) {
  link("owner-access", "NA_owner");
  const std::string list = "GET /api/1/vehicles";
  const std::string signedCommand = "POST " + kComet + "/signed_command";
  const struct Case {
    std::string text;
    std::vector<std::string> replies;
    std::vector<std::string> requests;
  } cases[] = {
      // The first command to each of the car's domains starts its session.
      {"!honk",
       {"I've honked your horn!"},
       {list, signedCommand + " session_info_request INFOTAINMENT", signedCommand + " honk_horn"}},
      {"!unlock",
       {},
       {list, signedCommand + " session_info_request VEHICLE_SECURITY",
        signedCommand + " door_unlock"}},
      {"!trunk front", {}, {list, signedCommand + " actuate_trunk"}},
      {"!climate 24",
       {"Your climate on and set to 24.00, current temp is: 18.50"},
       {list, "GET " + kComet + "/vehicle_data?endpoints=gui_settings",
        signedCommand + " set_temps", signedCommand + " auto_conditioning_start",
        "GET " + kComet + "/vehicle_data?endpoints=climate_state"}},
      // Then one request a command, the session kept.
      {"!honk", {"I've honked your horn!"}, {list, signedCommand + " honk_horn"}},
      // An older car in the same account takes Fleet's REST command after its 422.
      {"!honk Rocket",
       {"I've honked your horn!"},
       {list, "POST " + kRocket + "/signed_command", "POST " + kRocket + "/command/honk_horn"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    tesla.post("/sim/reset-requests", Json::object());
    EXPECT_EQ(replies(c.text, c.replies.size()), c.replies);
    EXPECT_EQ(sent(), c.requests);
  }
  const Json state = comet();
  EXPECT_EQ(state["vehicle_state"]["locked"], false);
  EXPECT_EQ(state["vehicle_state"]["ft"], 1);
  EXPECT_EQ(state["climate_state"]["is_climate_on"], true);
  EXPECT_EQ(state["last_set_temps"], Json({{"driver_temp", 24.0}, {"passenger_temp", 24.0}}));
  // No proxy's REST command ever reached the car that refuses them.
  for (const Json& r : tesla.requests()) {
    EXPECT_EQ(r.value("path", "").find(kComet + "/command/"), std::string::npos) << r.dump();
  }
}

TEST_F(Signed, AnUnpairedKeyFailsAndTheLogNamesThePairingLink) {
  link("owner-access", "NA_owner");
  car({{"refuse_key", true}});
  const std::vector<std::string> got = replies("!honk");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(withoutTracker(got[0]),
            "There was an error honking your horn. Contact @dovrek42 for more information");
  EXPECT_EQ(loggedError(got[0]),
            "signed command honk_horn: KEY_NOT_ON_WHITELIST: the key is not paired with this car; "
            "its owner pairs it by opening " +
                kPairingLink + " in the Tesla app, near the car");
  EXPECT_EQ(got[0].find(kPairingLink), std::string::npos) << "the link is the operator's";
  // Paired again, the next command goes through.
  car({{"refuse_key", false}});
  EXPECT_EQ(replies("!honk"), std::vector<std::string>{"I've honked your horn!"});
}

TEST_F(Signed, ACarThatRebootsBetweenTwoCommandsDoesBoth) {
  link("owner-access", "NA_owner");
  EXPECT_EQ(replies("!honk"), std::vector<std::string>{"I've honked your horn!"});
  car({{"reboot", "all"}});
  tesla.post("/sim/reset-requests", Json::object());
  EXPECT_EQ(replies("!flash"), std::vector<std::string>{"I've flashed your lights!"});
  const std::string signedCommand = "POST " + kComet + "/signed_command";
  // The car's answer carries its new session, from which the command is signed again.
  EXPECT_EQ(sent(),
            (std::vector<std::string>{"GET /api/1/vehicles", signedCommand + " INCORRECT_EPOCH",
                                      signedCommand + " flash_lights"}));
}

// A key file that will not do stops the bot before it starts, naming what is wrong.
TEST(SignedStart, AKeyFileThatWillNotDoStopsTheBot) {
  harness::KeybaseSim keybase;
  BotKey key;
  ASSERT_EQ(::chmod(key.files.privateKey.c_str(), 0644), 0);
  std::map<std::string, std::optional<std::string>> env;
  for (const auto& [name, value] : key.settings()) env[name] = value;
  env["CORVANE_TESLA_TOKEN_URL"] = "http://127.0.0.1:9/oauth2/v3/token";
  const auto open = harness::runCorvane({}, keybase, nullptr, env);
  EXPECT_EQ(open.status, 64);
  EXPECT_EQ(open.err, "corvane: CORVANE_TESLA_KEY_FILE: the key file " + key.files.privateKey +
                          ": readable by group or others (chmod 600 it)\n");
  ASSERT_EQ(::chmod(key.files.publicKey.c_str(), 0600), 0);
  env["CORVANE_TESLA_KEY_FILE"] = key.files.publicKey;
  const auto notKey = harness::runCorvane({}, keybase, nullptr, env);
  EXPECT_EQ(notKey.status, 64);
  EXPECT_EQ(notKey.err, "corvane: CORVANE_TESLA_KEY_FILE: the key file " + key.files.publicKey +
                            ": not a PEM P-256 private key\n");
  EXPECT_TRUE(keybase.invocations().empty()) << "keybase was run before the settings were read";
}

TEST(SignedStart, CorvaneKeysMakesThePairAndShowsItsPublicHalf) {
  harness::KeybaseSim keybase;
  harness::TempDir dir;
  const std::map<std::string, std::optional<std::string>> env = {
      {"CORVANE_TESLA_APP_DOMAIN", "family.example"}};
  const auto made = harness::runCorvane({"keys", "new", dir.path}, keybase, nullptr, env);
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err, "");
  const std::string privateKey = dir.path + "/private-key.pem";
  const std::string publicKey = dir.path + "/public-key.pem";
  EXPECT_EQ(made.out,
            "Made the key pair for signed commands:\n  private key " + privateKey +
                " (mode 0600, for CORVANE_TESLA_KEY_FILE)\n  public key  " + publicKey +
                "\n\nServe the public key, as it is, at\n"
                "  https://family.example/.well-known/appspecific/com.tesla.3p.public-key.pem\n"
                "Then the owner of each car opens this link in the Tesla app, near the car, to "
                "pair the key with it:\n  https://tesla.com/_ak/family.example\n");
  struct stat st {};
  ASSERT_EQ(::stat(privateKey.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string key = harness::readFile(privateKey);
  const std::string pem = harness::readFile(publicKey);
  EXPECT_TRUE(pem.starts_with("-----BEGIN PUBLIC KEY-----\n")) << pem;
  // The private key is printed nowhere.
  const std::string body = key.substr(key.find('\n') + 1, 64);
  EXPECT_EQ(made.out.find(body), std::string::npos);

  // Never over an existing key.
  const auto again = harness::runCorvane({"keys", "new", dir.path}, keybase, nullptr, env);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "corvane keys new: " + privateKey +
                           " already exists; it is left as it is; no key was made\n");
  EXPECT_EQ(harness::readFile(privateKey), key);

  const auto shown = harness::runCorvane({"keys", "show"}, keybase, nullptr,
                                         {{"CORVANE_TESLA_KEY_FILE", privateKey}});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, pem);
  const auto unset = harness::runCorvane({"keys", "show"}, keybase);
  EXPECT_EQ(unset.status, 64);
  EXPECT_EQ(unset.err,
            "corvane keys show: CORVANE_TESLA_KEY_FILE is not set; corvane keys new DIR makes a "
            "key\n");
  EXPECT_TRUE(keybase.invocations().empty());
}

}  // namespace
