/*
 * Builds the in-process surroundings of a handler test and turns what the handlers did into text a
 * test can compare exactly. A message spoken by the test goes straight to the dispatch, and the
 * task queue is then drained, so its effects are in place when the test reads them. Chat calls and
 * Tesla requests gather in the two fakes, log lines and sign-ins in a mutex-guarded block shared
 * with the callbacks. Reading one of these records also empties it. Random tracker codes in chat
 * and log lines are replaced through one numbering, so the same failure carries the same number in
 * both.
 */
#include "handler_fixture.h"

#include <regex>

#include "base/tasks.h"
#include "base/time_text.h"
#include "logger/logger.h"

namespace bottest {

namespace {

const std::regex kTracker("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

}  // namespace

tesla::AuthToken signedInToken() {
  return {"signed-in-access", "Bearer", "signed-in-refresh",
          *base::parseRfc3339("2030-01-02T03:04:05Z")};
}

// Each car is a copy of the sample's first one with its identity replaced, so keys a test doesn't
// care about keep realistic values. The id goes in both as a number and as text:
// 1514029006966957156 gives that number in `id` and "1514029006966957156" in `id_s`. With no cars
// the reply holds an empty array and a count of 0, not null.
Json vehicleList(const std::vector<std::tuple<std::uint64_t, std::string, std::string>>& cars) {
  const Json sample = teslaFixtureJson("vehicles.json").at("response").at(0);
  Json list = Json::array();
  for (const auto& [id, vin, name] : cars) {
    Json car = sample;
    car["id"] = id;
    car["id_s"] = std::to_string(id);
    car["vin"] = vin;
    car["display_name"] = name;
    list.push_back(std::move(car));
  }
  return {{"response", list}, {"count", list.size()}};
}

namespace {

// The patch is merged into the "response" object, not the whole reply: {"charging_state":
// "Disconnected"} changes that one key and an empty object changes nothing. A null value removes
// its key.
Json patched(const std::string& fixture, const Json& patch) {
  Json reply = teslaFixtureJson(fixture);
  reply["response"].merge_patch(patch);
  return reply;
}

}  // namespace

Json chargeState(const Json& patch) {
  return patched("charge_state.json", patch);
}
Json climateState(const Json& patch) {
  return patched("climate_state.json", patch);
}
Json guiSettings(const std::string& units) {
  return patched("gui_settings.json", {{"gui_temperature_units", units}});
}
Json rocketCharge() {
  return chargeState({{"battery_level", 78},
                      {"battery_range", 197.95},
                      {"charging_state", "Stopped"},
                      {"minutes_to_full_charge", 95},
                      {"conn_charge_cable", "SAE"},
                      {"charge_port_door_open", true},
                      {"battery_heater_on", false},
                      {"fast_charger_present", false}});
}
Json rocketClimate() {
  return climateState(
      {{"driver_temp_setting", 22.0}, {"inside_temp", 20.5}, {"is_climate_on", false}});
}

std::string failure(const std::string& sentence, int tracker) {
  return sentence + " Contact @dovrek42 for more information with code <tracker " +
         std::to_string(tracker) + ">";
}

// `shared_` and `chat` are declared before `context`, so both are ready when its initializers copy
// them. The capture holds its own shared pointer, not `this`, so it doesn't depend on the
// fixture's lifetime.
HandlerTest::HandlerTest()
    : chat(std::make_shared<FakeChat>(kConv, kTeam, "corvane")),
      context{.chat = chat,
              .log = logger::NewLogger(
                  {.Level = logger::Debug,
                   .Capture =
                       [shared = shared_](const logger::Log& l) {
                         std::lock_guard lock(shared->mu);
                         shared->log.push_back(l.String());
                         // The line is already in `log` by now, so the channel list only ever
                         // holds lines that are in the full log too.
                         if (!l.reach.channel) return;
                         const bool mention = l.Level <= logger::Errors && l.reach.mention;
                         shared->channel.push_back((mention ? "@everyone " : "") + l.String());
                       }}),
              .settings = fakeTeslaSettings(),
              .commands = bot::setupCommands()} {
  cannedTesla();
}

// This body runs before the members are destroyed, which matters because the client and sign-in
// callbacks captured `this` and use `tesla`.
HandlerTest::~HandlerTest() {
  // Every task handed the context has run before it goes.
  settle();
}

bot::Settings HandlerTest::fakeTeslaSettings() {
  bot::Settings s;
  s.tesla = {.authBase = "https://auth.test", .apiBase = "https://owner.test"};
  s.teslaClient = [this](std::optional<tesla::AuthToken> token, const tesla::Endpoints& endpoints) {
    return tesla::TeslaClient::fromToken(std::move(token), endpoints, {}, tesla.transport());
  };
  // Tesla's sign-in flow has tests of its own; here it knows one account, and one that needs a
  // second factor, which it refuses unless the callback gives a device and a passcode.
  s.teslaSignIn = [this, shared = shared_](
                      const tesla::Endpoints& endpoints, const std::string& user,
                      const std::string& password, tesla::MfaCallback mfa,
                      const std::string& redirectUri) -> base::Result<tesla::TeslaClient> {
    {
      // The block ends the lock before `mfa` is called: a log line written inside that callback
      // would lock the same non-recursive mutex.
      std::lock_guard lock(shared->mu);
      // Recorded before the checks, so refused sign-ins are listed too. The redirect address is
      // added only when it differs from the default.
      shared->signIns.push_back(user + " " + password +
                                (redirectUri == tesla::Settings{}.redirectUri
                                     ? std::string()
                                     : " back to " + redirectUri));
    }
    if (endpoints.authBase != "https://auth.test") return base::fail("unexpected endpoints");
    if (user == kMfaOwner && password == kMfaPassword) {
      auto answer = mfa({{.id = "abc123", .name = "Device #1"}});
      if (!answer) return std::unexpected(answer.error());
      // Both ways on are errors; the text tells a test whether the callback left a half empty or
      // gave a device and a passcode.
      if (answer->first.id.empty() || answer->second.empty()) {
        return base::fail("Tesla sign-in failed: the passcode was not accepted");
      }
      return base::fail("unexpected passcode");
    }
    if (user != kOwner || password != kOwnerPassword) {
      return base::fail("Tesla sign-in failed: wrong username or password");
    }
    return tesla::TeslaClient::fromToken(signedInToken(), endpoints, {}, tesla.transport());
  };
  return s;
}

// The reset comes first because it drops the accepted tokens along with the answers. The sign-in's
// token is accepted as well, so a client made by signing in gets the same answers as a linked one.
void HandlerTest::cannedTesla() {
  tesla.reset();
  tesla.accept("owner-access");
  tesla.answer("GET", "/api/1/vehicles", 200,
               vehicleList({{1514029006966957156ULL, "5YJSA1CN5CFP01657", "Rocket"},
                            {3744071296011844208ULL, "5YJ3E1EA7KF317402", "Comet"}}));
  tesla.answer("GET", kRocket + "/data_request/charge_state", 200, rocketCharge());
  tesla.answer("GET", kRocket + "/data_request/climate_state", 200, rocketClimate());
  tesla.answer("GET", kRocket + "/data_request/gui_settings", 200, guiSettings("F"));
  tesla.answer("GET", kComet + "/data_request/charge_state", 200,
               chargeState({{"charging_state", "Disconnected"}}));
  tesla.answer("GET", kComet + "/data_request/climate_state", 200, climateState(Json::object()));
  tesla.answer("GET", kComet + "/data_request/gui_settings", 200, guiSettings("C"));
  tesla.accept(signedInToken().AccessToken);
}

// Waiting first lets leftover tasks finish with the old chat. The member and the context must then
// get the same new one, or the test would read a chat the handlers don't write to.
void HandlerTest::fresh() {
  settle();
  chat = std::make_shared<FakeChat>(kConv, kTeam, "corvane");
  context.chat = chat;
  trackers_.clear();
  (void)logged();
  {
    std::lock_guard lock(shared_->mu);
    shared_->channel.clear();
  }
  (void)signIns();
  (void)tesla.take();
}

void HandlerTest::settle() {
  base::globalTasks().waitIdle();
}

keybase::ChatMessage HandlerTest::message(const std::string& text, bool ephemeral) const {
  keybase::ChatMessage m;
  m.Id = kMessageId;
  m.ConvID = kConv;
  m.Channel = {.Name = kTeam, .MembersType = "team", .TopicType = "chat", .TopicName = "general"};
  m.Sender = {.Username = "alice", .DeviceName = "phone"};
  m.IsEphemeral = ephemeral;
  m.Content = {.TypeName = "text", .Text = keybase::MessageText{text}};
  return m;
}

void HandlerTest::say(const std::string& text, bool ephemeral) {
  say(message(text, ephemeral));
}

void HandlerTest::say(const keybase::ChatMessage& m) {
  bot::handleChat(context, m);
  settle();
}

// An empty `refresh` leaves the key out altogether instead of storing an empty string. The entry
// is put straight into the store, so no kvPut line shows up among the chat calls.
void HandlerTest::link(const std::string& access, const std::string& refresh,
                       const std::string& expiry) {
  Json token = {{"access_token", access}};
  if (!refresh.empty()) token["refresh_token"] = refresh;
  token["expiry"] = expiry;
  chat->put("authtok", token.dump());
}

// Numbers follow the first sighting across calls: codes A, B, A read as 1, 2, 1, and a later log
// line with B gets 2 again. Since reading assigns the numbers, the order in which a test reads
// chat and log can matter.
std::string HandlerTest::named(std::string text) {
  std::string out;
  std::smatch m;
  while (std::regex_search(text, m, kTracker)) {
    auto at = std::find(trackers_.begin(), trackers_.end(), m.str());
    if (at == trackers_.end()) at = trackers_.insert(trackers_.end(), m.str());
    out += m.prefix().str() + "<tracker " + std::to_string(at - trackers_.begin() + 1) + ">";
    // This must follow the use of `prefix()`, because the match points into `text`.
    text = m.suffix().str();
  }
  return out + text;
}

Lines HandlerTest::chatCalls() {
  Lines out;
  for (std::string& call : chat->take()) out.push_back(named(std::move(call)));
  return out;
}

// The kvGet lines are taken and dropped, so a later chatCalls() won't return them.
Lines HandlerTest::chatOut() {
  Lines out;
  for (std::string& call : chatCalls()) {
    if (call.rfind("kvGet", 0) != 0) out.push_back(std::move(call));
  }
  return out;
}

Lines HandlerTest::takeLines(Lines Shared::*which) {
  Lines lines;
  {
    std::lock_guard lock(shared_->mu);
    lines = std::exchange((*shared_).*which, {});
  }
  // Naming comes before sorting, so the order doesn't hang on the random digits of a code.
  for (std::string& line : lines) line = named(std::move(line));
  std::sort(lines.begin(), lines.end());
  return lines;
}

Lines HandlerTest::logged() {
  return takeLines(&Shared::log);
}

Lines HandlerTest::channelLog() {
  return takeLines(&Shared::channel);
}

Lines withoutDueTimes(const Lines& lines) {
  // The day is two characters wide, padded with a blank: "Mar  5" and "Mar 15" both match. The
  // anchor spares a time in the middle of a line.
  static const std::regex due(" at [A-Z][a-z]{2} [ 123][0-9] \\d\\d:\\d\\d:\\d\\d$");
  Lines out;
  for (const std::string& l : lines) out.push_back(std::regex_replace(l, due, ""));
  return out;
}

// The reply mode lives in both the settings and the catalogue, so the two are switched together.
void HandlerTest::useClearReplies() {
  context.settings.replies = bot::ReplyMode::clear;
  context.commands = bot::setupCommands(bot::ReplyMode::clear);
}

Lines HandlerTest::signIns() {
  std::lock_guard lock(shared_->mu);
  return std::exchange(shared_->signIns, {});
}

}  // namespace bottest
