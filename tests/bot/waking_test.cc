// Waking a sleeping car for a command (CORVANE_TESLA_WAKE=on): when a wake is sent, how long the
// wait reads the car, the second and last send, one wake per car for every command waiting for
// it, and nothing new with waking off. The wait runs on a clock of the test's own: nothing sleeps.
#include <atomic>
#include <condition_variable>
#include <thread>

#include "bot/car_waking.h"
#include "handler_fixture.h"

namespace {

using namespace bottest;
using std::chrono::milliseconds;

const std::string kRocketVin = "5YJSA1CN5CFP01657";
const std::string kList = "GET /api/1/vehicles";
const std::string kWakeUp = "POST " + kRocket + "/wake_up";
const std::string kRead = "GET " + kRocket;
const std::string kHonk = "POST " + kRocket + "/command/honk_horn";
const std::string kNotice = "send: Waking your car, this can take up to a minute…";
const std::string kHonked = "send: I've honked your horn!";
// What the chat hears whenever a honk fails, whatever the cause; the cause goes to the log, so
// tests of failures check both.
const std::string kHonkFailed = "send: " + failure("There was an error honking your horn.");
// Logged when a wake_up is sent, so it is expected even where that wake_up is then refused.
const std::string kWakeLog = "Debug: Waking the car " + kRocketVin +
                             " for quillmoor.family: one wake_up, which the Fleet API bills";

// Rocket's record as the single-vehicle read and wake_up give it.
Json rocket(const std::string& state) {
  // Starts from the recorded fixture and overwrites what identifies the car, so the record agrees
  // with the entry listRocket() puts in the list.
  Json r = teslaFixtureJson("vehicle.json");
  r["response"]["id"] = 1514029006966957156ULL;
  r["response"]["vin"] = kRocketVin;
  r["response"]["display_name"] = "Rocket";
  r["response"]["state"] = state;
  return r;
}

// Starts each test with waking on, a clock that moves by hand, Rocket listed asleep, a wake_up
// that answers "asleep" and reads that turn online at the third. A plain "!honk" thus waits 2, 3
// and 5 seconds of fake time, reads three times and then honks. Tests change one of these answers
// and compare requests, waits, chat and log.
class Waking : public HandlerTest {
 protected:
  // What the wait sees of time: it stands still but for the waits, which it keeps.
  struct FakeTime {
    // Guards now and slept, which the clock's two callbacks and slept() touch, possibly from
    // different threads.
    std::mutex mu;
    // An hour past the clock's epoch, so a default-constructed TimePoint lies in the past.
    bot::WakeClock::TimePoint now = bot::WakeClock::TimePoint{} + std::chrono::hours(1);
    std::vector<milliseconds::rep> slept;
  };

  Waking() {
    link();
    context.settings.wakeCars = true;
    // The callbacks hold the FakeTime by shared_ptr, not through the fixture, so a copy of this
    // clock stays usable in another CarWakes. time_ has its initializer, so it exists before this
    // body runs.
    context.settings.carWakes =
        std::make_shared<bot::CarWakes>(bot::WakeClock{.now =
                                                           [t = time_] {
                                                             std::lock_guard lock(t->mu);
                                                             return t->now;
                                                           },
                                                       .sleep =
                                                           [t = time_](milliseconds d) {
                                                             // A wait returns at once and moves the time on by
                                                             // its length, so a limit of minutes is reached
                                                             // without real waiting.
                                                             std::lock_guard lock(t->mu);
                                                             t->now += d;
                                                             t->slept.push_back(d.count());
                                                           }});
    listRocket("asleep");
    // Still asleep in the wake_up's own answer, which forces the wait to read the car.
    tesla.answer("POST", kRocket + "/wake_up", 200, rocket("asleep"));
    onlineAfterReads(2);
  }

  // The vehicle list with Rocket in `state`, Comet online.
  void listRocket(const std::string& state) {
    Json list = vehicleList({{1514029006966957156ULL, kRocketVin, "Rocket"},
                             {3744071296011844208ULL, "5YJ3E1EA7KF317402", "Comet"}});
    // Index 0 is Rocket because it is listed first above.
    list["response"][0]["state"] = state;
    tesla.answer("GET", "/api/1/vehicles", 200, list);
  }
  // The single-vehicle read says asleep `n` times, then online (never with n < 0).
  void onlineAfterReads(int n) {
    reads_ = 0;
    tesla.during("GET", kRocket, [this, n] {
      // The answer set here serves the very request that triggered the hook. With n = 2, reads 1
      // and 2 say asleep and read 3 says online; a negative n stops the test before the count.
      const bool online = n >= 0 && ++reads_ > n;
      tesla.answer("GET", kRocket, 200, rocket(online ? "online" : "asleep"));
    });
  }
  // The honk answers 408 the first `n` times, then as `after`.
  void honkAsleepFor(int n, tesla::HttpResponse after =
                                tesla::reply(200, R"({"response":{"result":true,"reason":""}})")) {
    // Counts from zero again, so a test may call this once per case.
    honks_ = 0;
    tesla.during("POST", kRocket + "/command/honk_horn", [this, n, after] {
      // With n = 1 the first honk gets 408 and the second gets `after`; with n = 0 the first one
      // already gets it.
      if (++honks_ > n) return tesla.answer("POST", kRocket + "/command/honk_horn", after);
      tesla.answer("POST", kRocket + "/command/honk_horn", 408, teslaFixtureJson("error_408.json"));
    });
  }
  // A new conversation of the linked team, Tesla's answers kept.
  void again() {
    // Besides the conversation, this restarts the tracker count, so a loop can expect tracker 1 in
    // each case.
    fresh();
    link();
  }
  std::vector<milliseconds::rep> slept() {
    std::lock_guard lock(time_->mu);
    // Takes the record and leaves it empty, so a call gives the waits since the last one.
    return std::exchange(time_->slept, {});
  }
  // In milliseconds, the unit slept() keeps, so seconds({2, 3}) is {2000, 3000}.
  static std::vector<milliseconds::rep> seconds(std::initializer_list<int> s) {
    std::vector<milliseconds::rep> out;
    for (int v : s) out.push_back(v * 1000);
    return out;
  }
  // Rocket read `n` times.
  static Lines reads(int n) { return Lines(static_cast<std::size_t>(n), kRead); }
  // Joins the parts in the order given, which is the order the requests must have been sent in.
  static Lines concat(std::initializer_list<Lines> parts) {
    Lines out;
    for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }

  std::shared_ptr<FakeTime> time_ = std::make_shared<FakeTime>();
  // Reads and honks seen since onlineAfterReads() or honkAsleepFor() was last called; the hooks
  // compare them with their n.
  int reads_ = 0;
  int honks_ = 0;
};

// A 429 with an empty body, so the log text can draw on no more than the status and the header.
tesla::HttpResponse limited(const std::string& retryAfter) {
  tesla::HttpResponse r = tesla::reply(429, "", "Too Many Requests");
  r.headers = {{"Retry-After", retryAfter}};
  return r;
}

TEST_F(Waking, ASleepingCarIsWokenThenCommanded) {
  for (const char* state : {"asleep", "offline"}) {
    SCOPED_TRACE(state);
    listRocket(state);
    onlineAfterReads(2);
    say("!honk");
    EXPECT_EQ(chatOut(), (Lines{kNotice, kHonked}));
    // Three reads for onlineAfterReads(2): two that say asleep and the one that says online.
    EXPECT_EQ(teslaRequests(), concat({{kList, kWakeUp}, reads(3), {kHonk}}));
    // One wait before each read. The sum, 2 + 3 + 5, is the 10s the log line below gives.
    EXPECT_EQ(slept(), seconds({2, 3, 5}));
    // The expected lines stand in alphabetical order, not in time order: the wake_up is logged
    // before the car comes online.
    EXPECT_EQ(logged(), (Lines{"Debug: The car " + kRocketVin + " is online after 10s", kWakeLog}));
  }
}

TEST_F(Waking, EveryCommandAndReportThatNeedsTheCarWakesIt) {
  // Holds characters that are reserved in a URL. The !start row expects them percent-encoded: & as
  // %26, # as %23, % as %25 and + as %2B.
  chat->put("startPass", "p&#%+w0rd");
  const struct Case {
    const char* text;
    std::string request;  // the first after the wait
  } cases[] = {
      {"!flash", "POST " + kRocket + "/command/flash_lights"},
      {"!lock", "POST " + kRocket + "/command/door_lock"},
      {"!unlock", "POST " + kRocket + "/command/door_unlock"},
      {"!trunk rear", "POST " + kRocket + "/command/trunk_open {\"which_trunk\":\"rear\"}"},
      {"!charge", "GET " + kRocket + "/data_request/charge_state"},
      {"!startcharge", "GET " + kRocket + "/data_request/charge_state"},
      {"!temp", "GET " + kRocket + "/data_request/gui_settings"},
      {"!climate on", "GET " + kRocket + "/data_request/gui_settings"},
      {"!start", "POST " + kRocket + "/command/remote_start_drive?password=p%26%23%25%2Bw0rd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Another car each time: the last one's wake would count for the next.
    context.settings.carWakes = std::make_shared<bot::CarWakes>(context.settings.carWakes->clock());
    // Online at the first read, so the command's own request is always the fourth: list, wake_up,
    // read, request.
    onlineAfterReads(0);
    say(c.text);
    const Lines out = chatOut();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], kNotice);
    const Lines sent = teslaRequests();
    // Guards the range of four built below, which would run past the end of a shorter list.
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(Lines(sent.begin(), sent.begin() + 4), (Lines{kList, kWakeUp, kRead, c.request}));
    // One wake, whatever the command sends after it.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), kWakeUp), 1);
    (void)slept();
    (void)logged();
  }
}

TEST_F(Waking, WhatDoesNotNeedTheCarNeverWakesIt) {
  // "!start" comes before a start password is stored, so it is refused without needing the car.
  for (const char* text : {"!cars", "!trunk sideways", "!start", "!enablestart accept pw",
                           "!disablestart", "!reset"}) {
    SCOPED_TRACE(text);
    say(text);
    for (const std::string& r : teslaRequests()) EXPECT_EQ(r, kList);
    for (const std::string& line : chatOut()) EXPECT_NE(line, kNotice);
  }
  // Nor an online car, nor one whose state the list does not give.
  for (const char* state : {"online", ""}) {
    SCOPED_TRACE(state);
    // The loop above ended with !reset, so the team is linked again before a honk is expected to
    // work.
    link();
    listRocket(state);
    say("!honk");
    EXPECT_EQ(chatOut(), Lines{kHonked});
    EXPECT_EQ(teslaRequests(), (Lines{kList, kHonk}));
  }
  // Nothing was taken from either record earlier in this test, so these two lines cover all the
  // commands above.
  EXPECT_EQ(slept(), seconds({}));
  EXPECT_EQ(logged(), Lines{});
}

// The steps are 2, 3, 5, 5, 5 and then 10 seconds each, and the last one is cut to what is left of
// the limit. For 12 seconds that is 2 + 3 + 5 = 10 and a final 2; for 1500ms the first step is
// already cut. The limit of 50 seconds is met without a cut.
TEST_F(Waking, TheWaitReadsTheCarOnItsStepsUpToTheLimit) {
  const struct Case {
    milliseconds timeout;
    // The limit as the log writes it, in the largest unit that fits: two minutes is 2m, not 120s.
    const char* shown;
    std::vector<milliseconds::rep> slept;
  } cases[] = {
      {std::chrono::seconds(50), "50s", seconds({2, 3, 5, 5, 5, 10, 10, 10})},
      {std::chrono::seconds(12), "12s", seconds({2, 3, 5, 2})},
      {std::chrono::minutes(2), "2m",
       seconds({2, 3, 5, 5, 5, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10})},
      {milliseconds(1500), "1500ms", {1500}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    context.settings.wakeTimeout = c.timeout;
    onlineAfterReads(-1);
    say("!honk");
    EXPECT_EQ(chatOut(), (Lines{kNotice, kHonkFailed}));
    // No second wake_up within the wait, and the command is never sent.
    EXPECT_EQ(teslaRequests(), concat({{kList, kWakeUp}, reads(static_cast<int>(c.slept.size()))}));
    EXPECT_EQ(slept(), c.slept);
    EXPECT_EQ(
        logged(),
        (Lines{kWakeLog, "Error: <tracker 1>: the car did not wake within " + std::string(c.shown) +
                             " (CORVANE_TESLA_WAKE_TIMEOUT); one wake was billed"}));
    again();
  }
  // A car online by the wake_up's answer is not read at all.
  tesla.answer("POST", kRocket + "/wake_up", 200, rocket("online"));
  // The limit is still the 1500ms of the last case, which does not matter here because there is no
  // wait.
  say("!honk");
  EXPECT_EQ(chatOut(), (Lines{kNotice, kHonked}));
  EXPECT_EQ(teslaRequests(), (Lines{kList, kWakeUp, kHonk}));
  EXPECT_EQ(slept(), seconds({}));
}

// A 408 leads to one wake and one more send, never a third. A refusal, a 429 or a 500 ends the
// command at the first send, with no wake_up. The notice is sent once even when the list and then
// the command both call for a wake.
TEST_F(Waking, ACommandIsSentTwiceAtMostAndAgainOnlyAfterAsleep) {
  const tesla::HttpResponse ok = tesla::reply(200, R"({"response":{"result":true,"reason":""}})");
  const struct Case {
    const char* name;
    const char* listed;
    int asleepHonks;  // how many honks answer 408 before `after`
    // The answer once the 408s are used up; with asleepHonks 2 it is never reached, since the
    // command stops after two sends.
    tesla::HttpResponse after;
    // In the case woken twice the second wait needs one read: the read counter already stands at
    // 3, past its n of 2, so the car says online at once.
    Lines requests;
    Lines out;
  } cases[] = {
      {"listed online, asleep by the command",
       "online",
       1,
       ok,
       concat({{kList, kHonk, kWakeUp}, reads(3), {kHonk}}),
       {kNotice, kHonked}},
      {"asleep again after the wake",
       "online",
       2,
       ok,
       concat({{kList, kHonk, kWakeUp}, reads(3), {kHonk}}),
       {kNotice, kHonkFailed}},
      {"woken, and asleep again by the command",
       "asleep",
       1,
       ok,
       concat({{kList, kWakeUp}, reads(3), {kHonk, kWakeUp}, reads(1), {kHonk}}),
       {kNotice, kHonked}},
      {"a refusal",
       "online",
       0,
       tesla::reply(200, R"({"response":{"result":false,"reason":"user_not_present"}})"),
       {kList, kHonk},
       {kHonkFailed}},
      {"a limit", "online", 0, limited("30"), {kList, kHonk}, {kHonkFailed}},
      {"a server error", "online", 0, tesla::reply(500, "{}"), {kList, kHonk}, {kHonkFailed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    listRocket(c.listed);
    onlineAfterReads(2);
    // Both counters start anew here, so a case does not inherit the reads or honks of the one
    // before.
    honkAsleepFor(c.asleepHonks, c.after);
    say("!honk");
    EXPECT_EQ(teslaRequests(), c.requests);
    EXPECT_EQ(chatOut(), c.out);
    (void)slept();
    (void)logged();
    again();
    tesla.answer("POST", kRocket + "/wake_up", 200, rocket("asleep"));
  }
}

TEST_F(Waking, WhenTheSecondSendFindsTheCarAsleepTooTheLogSaysSo) {
  listRocket("online");
  onlineAfterReads(0);
  // Both sends get 408, so the wake succeeds and the command still fails.
  honkAsleepFor(2);
  say("!honk");
  EXPECT_EQ(chatOut(), (Lines{kNotice, kHonkFailed}));
  // The words "after a wake" mark the failure of the second send. Online after 2s means one step
  // and one read.
  EXPECT_EQ(logged(), (Lines{"Debug: The car " + kRocketVin + " is online after 2s", kWakeLog,
                             "Error: <tracker 1>: after a wake: 408 Request Timeout: the car is "
                             "asleep or offline (the bot does not wake it)"}));
}

TEST_F(Waking, ALimitEndsTheWait) {
  const struct Case {
    const char* name;
    // Run after the read hook is cleared, so the 429 it sets is the answer that stands.
    std::function<void()> arrange;
    Lines requests;
    // A limit met on a read comes after a wake_up that was answered, so its line counts the billed
    // wake. A limit on the wake_up itself has none to count.
    std::string logged;
  } cases[] = {
      {"on a read",
       [this] { tesla.answer("GET", kRocket, limited("30")); },
       {kList, kWakeUp, kRead},
       "waiting for the car to wake: 429 Too Many Requests: Tesla limits the requests; "
       "Retry-After: 30; one wake was billed"},
      {"on the wake_up",
       [this] { tesla.answer("POST", kRocket + "/wake_up", limited("120")); },
       {kList, kWakeUp},
       "waking the car: 429 Too Many Requests: Tesla limits the requests; Retry-After: 120"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the fixture's hook by an empty one. The old hook sets its own answer at each read
    // and would overwrite the 429.
    tesla.during("GET", kRocket, [] {});
    c.arrange();
    say("!honk");
    EXPECT_EQ(chatOut(), (Lines{kNotice, kHonkFailed}));
    EXPECT_EQ(teslaRequests(), c.requests);
    EXPECT_EQ(logged(), (Lines{kWakeLog, "Error: <tracker 1>: " + c.logged}));
    again();
    // The sleeping list and the wake_up answer are set after this call, so they are the ones in
    // force for the next case.
    cannedTesla();
    listRocket("asleep");
    tesla.answer("POST", kRocket + "/wake_up", 200, rocket("asleep"));
  }
}

TEST_F(Waking, OffNothingIsWokenAndNothingNewIsSaid) {
  // The CarWakes object stays in place; the setting alone must keep the bot from using it.
  context.settings.wakeCars = false;
  tesla.answer("POST", kRocket + "/command/honk_horn", 408, teslaFixtureJson("error_408.json"));
  tesla.answer("GET", kRocket + "/data_request/charge_state", 408,
               teslaFixtureJson("error_408.json"));
  say("!honk");
  EXPECT_EQ(chatOut(), Lines{kHonkFailed});
  EXPECT_EQ(teslaRequests(), (Lines{kList, kHonk}));
  EXPECT_EQ(logged(), Lines{"Error: <tracker 1>: 408 Request Timeout: the car is asleep or "
                            "offline (the bot does not wake it)"});
  again();
  say("!charge");
  EXPECT_EQ(chatOut(), Lines{"send: " + failure("There was an error getting charge state.")});
  EXPECT_EQ(teslaRequests(), (Lines{kList, "GET " + kRocket + "/data_request/charge_state"}));
  // No wait either: the 408 is reported as soon as it arrives.
  EXPECT_EQ(slept(), seconds({}));
}

// Five commands for one sleeping car at once, from two conversations: one wake_up, each waiting
// command then sends its own, and each conversation hears of the wake once.
TEST_F(Waking, OneWakeForEveryCommandWaitingForIt) {
  // Online in the wake_up's own answer, so no reads are expected and the five honks follow
  // directly.
  tesla.answer("POST", kRocket + "/wake_up", 200, rocket("online"));
  // The wake_up is held until the four others wait for it.
  tesla.during("POST", kRocket + "/wake_up", [this] {
    // Real time, unlike the rest of this fixture. If fewer than four commands ever wait, the hook
    // gives up after ten seconds and the checks below fail instead of the test hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Four, not five: the command that sends the wake_up is held in this hook and is not counted
    // as waiting.
    while (context.settings.carWakes->waiting(kRocketVin) < 4 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 5; ++i) {
    keybase::ChatMessage m = message("!honk");
    // Messages 0 to 2 stay in the first conversation, 3 and 4 go to the second.
    if (i >= 3) m.ConvID = "conv2";
    bot::handleChat(context, m);
  }
  // The commands run on after handleChat() returns, so they must be finished before anything is
  // compared.
  settle();
  // The waiters must be gone again once the wake is over.
  EXPECT_EQ(context.settings.carWakes->waiting(kRocketVin), 0u);
  Lines sent = teslaRequests();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), kWakeUp), 1);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), kHonk), 5);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), kRead), 0);
  Lines out = chatOut();
  // The commands finish in no fixed order, so the seven lines, five answers and two notices, are
  // compared sorted.
  std::sort(out.begin(), out.end());
  EXPECT_EQ(
      out, (Lines{"send to conv2: I've honked your horn!", "send to conv2: I've honked your horn!",
                  "send to conv2: Waking your car, this can take up to a minute…", kHonked, kHonked,
                  kHonked, kNotice}));
}

// A command that saw the car asleep in its list, while another command woke it, goes on without
// a wake of its own.
TEST_F(Waking, ACarJustWokenIsNotWokenAgain) {
  onlineAfterReads(0);
  std::mutex mu;
  std::condition_variable cv;
  int lists = 0;
  bool honking = false;
  // Waits at most ten seconds for a condition that is tested with mu held, so the conditions below
  // read lists and honking without a lock of their own. A timeout is not reported here; the counts
  // at the end show it.
  const auto until = [&](const std::function<bool()>& done) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(10), done);
  };
  // The second list is answered once the first command honks; the first command's wake_up waits
  // for the second list to be asked for.
  tesla.during("GET", "/api/1/vehicles", [&] {
    int n = 0;
    {
      std::lock_guard lock(mu);
      // Copied under the lock and used after it is released: until() locks mu itself, and a
      // std::mutex must not be locked twice by one thread.
      n = ++lists;
    }
    cv.notify_all();
    if (n == 2) until([&] { return honking; });
  });
  // With the list hook this fixes the order: the first command lists and asks for the wake, the
  // second asks for its list, the first honks, and then the second receives a list that still says
  // asleep.
  tesla.during("POST", kRocket + "/wake_up", [&] { until([&] { return lists >= 2; }); });
  tesla.during("POST", kRocket + "/command/honk_horn", [&] {
    {
      std::lock_guard lock(mu);
      honking = true;
    }
    cv.notify_all();
  });
  bot::handleChat(context, message("!honk"));
  bot::handleChat(context, message("!honk"));
  // The hooks refer to this test's locals, so the commands must have ended before the function
  // returns.
  settle();
  Lines sent = teslaRequests();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), kWakeUp), 1);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), kHonk), 2);
  // One notice for two answers: the second command found the wake already done and had none to
  // announce.
  EXPECT_EQ(chatOut(), (Lines{kNotice, kHonked, kHonked}));
}

// The list holds for the command's first request; after the wake the others go straight on.
TEST_F(Waking, ACommandOfSeveralRequestsWakesTheCarOnce) {
  // The 72 goes out as 22 in set_temps, Fahrenheit turned into Celsius: (72 - 32) / 1.8 is about
  // 22.2, sent in whole degrees. The wake comes before the first of the four requests, and the car
  // is not checked again between them.
  say("!climate 72");
  EXPECT_EQ(chatOut(), (Lines{kNotice, "send: Your climate off but set to 72"}));
  EXPECT_EQ(teslaRequests(),
            concat({{kList, kWakeUp},
                    reads(3),
                    {"GET " + kRocket + "/data_request/gui_settings",
                     "POST " + kRocket +
                         "/command/set_temps {\"driver_temp\":\"22\",\"passenger_temp\":\"22\"}",
                     "POST " + kRocket + "/command/auto_conditioning_start",
                     "GET " + kRocket + "/data_request/climate_state"}}));
}

}  // namespace
