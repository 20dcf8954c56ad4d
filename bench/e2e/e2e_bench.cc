// End to end: the real bot against both simulators. For each kind of command, N messages answered
// by the bot interleaved with N answered by each of two floors (the same `keybase` requests and
// owner-API requests, done directly: the seed's design, a run per request and a connection per
// command, and the minimum, one kept process per area and one kept connection); what each
// command costs; a burst of honks across many linked teams; the same commands again under a
// model of the real peers' costs (a start-up delay per `keybase` run, a round trip per owner-API
// reply and a handshake per new connection); and the bot's memory after a burst against a slow
// peer. Prints tables; see docs/performance.md.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "bench/e2e/cpu_pin.h"
#include "bench/e2e/cpu_time.h"
#include "bench/e2e/floor.h"
#include "bench/e2e/http.h"
#include "bench/e2e/listen_tap.h"
#include "bench/e2e/log_watch.h"
#include "bench/e2e/minimum_process.h"
#include "bench/e2e/run_folder.h"
#include "bench/e2e/signed_commands.h"
#include "bench/e2e/sims.h"
#include "files.h"

namespace bench {

namespace {

using namespace std::chrono_literals;

constexpr const char* kVehicleId = "1514029006966957156";
constexpr const char* kAccessToken = "bench-access";
constexpr const char* kTeam = "quillmoor.family";
const std::string kToken =
    R"({"access_token":"bench-access","refresh_token":"bench-refresh","expiry":"0001-01-01T00:00:00Z"})";
constexpr std::size_t kBotHome = 0;
constexpr std::size_t kFloorHome = 1;
constexpr std::size_t kApartHome = 2;  // the minimum's own process
// The bot's Keybase user in both state folders, so the floor's replies come back from it too.
constexpr const char* kBotUser = "corvanebot";

struct Options {
  int n = 100;
  int burst = 1000;
  int teams = 10;
  int pending = 0;
  int modelN = 20;       // messages of each kind under the model; 0 skips it
  int startupMs = 40;    // the model: each `keybase` run's start
  int rttMs = 50;        // the model: each owner-API reply's round trip
  int slowBurst = 1000;  // honks against a slow peer, for memory; 0 skips it
  int slowMs = 50;       // the slow peer: each `keybase` request's time
  int signedN = 20;      // signed honks under the model, Fleet mode with the bot's key; 0 skips
  bool loopback = true;  // the loopback tables
  int cpus = 0;  // the loopback stage held to this many CPUs; 0: wherever the kernel puts it
  std::string teslaSim = TESLA_SIM_BIN;
  std::string runDir;  // where the bot's log is kept after a wrong reply; empty: a new folder
  bool help = false;
};

constexpr const char* kUsage =
    "usage: e2e_bench [--n N] [--burst HONKS] [--teams T] [--pending DELAYED] [--model-n N] "
    "[--startup-ms MS] [--rtt-ms MS] [--slow-burst HONKS] [--slow-ms MS] [--signed-n N] "
    "[--no-loopback] [--cpus N] "
    "[--tesla-sim PROGRAM] [--run-dir DIR]";

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto number = [&](int& into) {
      if (i + 1 >= argc) throw std::runtime_error(arg + " needs a number");
      into = std::stoi(argv[++i]);
    };
    if (arg == "--n") {
      number(o.n);
    } else if (arg == "--burst") {
      number(o.burst);
    } else if (arg == "--teams") {
      number(o.teams);
    } else if (arg == "--pending") {
      number(o.pending);
    } else if (arg == "--model-n") {
      number(o.modelN);
    } else if (arg == "--startup-ms") {
      number(o.startupMs);
    } else if (arg == "--rtt-ms") {
      number(o.rttMs);
    } else if (arg == "--slow-burst") {
      number(o.slowBurst);
    } else if (arg == "--slow-ms") {
      number(o.slowMs);
    } else if (arg == "--signed-n") {
      number(o.signedN);
    } else if (arg == "--cpus") {
      number(o.cpus);
    } else if (arg == "--no-loopback") {
      o.loopback = false;
    } else if (arg == "--tesla-sim" && i + 1 < argc) {
      o.teslaSim = argv[++i];
    } else if (arg == "--run-dir" && i + 1 < argc) {
      o.runDir = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      o.help = true;
    } else {
      throw std::runtime_error(kUsage);
    }
  }
  if (o.n < 1 || o.burst < 0 || o.teams < 1 || o.pending < 0 || o.modelN < 0 || o.startupMs < 0 ||
      o.rttMs < 0 || o.slowBurst < 0 || o.slowMs < 0 || o.signedN < 0 || o.cpus < 0)
    throw std::runtime_error("bad option value");
  return o;
}

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

struct Stats {
  double median = 0, p90 = 0;
};

Stats stats(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[static_cast<std::size_t>(q * double(v.size() - 1) + 0.5)]; };
  return {at(0.5), at(0.9)};
}

using harness::readFile;

// What one command cost, in order: its `keybase` requests ("kvstore get", "chat send"), its
// owner-API requests ("GET /api/1/vehicles", ...), and how many `keybase` runs it started.
struct Cost {
  std::vector<std::string> keybase;
  std::vector<std::string> requests;
  std::size_t starts = 0;
  bool operator==(const Cost& o) const { return keybase == o.keybase && requests == o.requests; }
};

struct Mark {
  std::size_t runs = 0, keybase = 0;
  std::int64_t seq = 0;
};

// What went wrong on the bot's side in a stage: the stage keeps the bot's log when anything did.
struct Misses {
  std::vector<std::string> seen;
  void note(std::string what) { seen.push_back(std::move(what)); }
};

struct World {
  TeslaSim& tesla;
  KeybaseHome& botHome;
  KeybaseHome& floorHome;
  KeybaseHome& apartHome;
  LogWatch& watch;
  Bot& bot;
  ListenTap& tap;
  Floor& seed;
  Floor& minimum;
  MinimumProcess* apart;  // none where the plans are not the standard ones (signed commands)
  Misses& misses;
};

// A bot that has ended answers nothing more: the stage stops (and keeps its log) rather than
// wait out every message's time limit.
void checkBotRuns(const World& w, const std::string& during) {
  if (const auto status = w.bot.process().waitExit(0ms)) {
    throw std::runtime_error("the bot ended (status " + std::to_string(*status) + ") during " +
                             during);
  }
}

Mark mark(const World& w, const KeybaseHome& home) {
  return {home.invocations().size(), keybaseRequests(home).size(), w.tesla.lastSeq()};
}

// An owner-API path with a vehicle's numeric id written "{id}" (a VIN stays), as the simulator's
// record and the plan's steps are compared.
std::string withIdPlaceholder(const std::string& path) {
  static const std::regex id("/vehicles/[0-9]+(?![0-9A-Za-z])");  // an id, not a VIN
  return std::regex_replace(path, id, "/vehicles/{id}");
}

Cost costSince(const World& w, const KeybaseHome& home, const Mark& m) {
  Cost c;
  c.starts = home.invocations().size() - m.runs;
  const auto all = keybaseRequests(home);
  c.keybase.assign(all.begin() + static_cast<std::ptrdiff_t>(m.keybase), all.end());
  for (const Json& r : w.tesla.requests(m.seq)) {
    c.requests.push_back(r.value("method", "") + " " + withIdPlaceholder(r.value("path", "")));
  }
  return c;
}

// The times of one message: posted (its line in messages.jsonl), claimed by a listener (the
// delivery cursor passed it; the notification line is printed right after), answered (the last
// reply in the outbox).
struct Sample {
  double delivery = 0;    // posted -> claimed: the simulator's listener polls every 15 ms
  double work = 0;        // claimed -> answered
  double cpuUs = 0;       // CPU time: the floor's for the work, the bot's process's for the message
  double listenerUs = 0;  // of which its listener's threads
  double total() const { return delivery + work; }
};

// One message answered by a process of its own listening on `home` (watched as `index`): the
// bot, or the minimum apart.
std::optional<Sample> processSample(const World& w, const KeybaseHome& home, std::size_t index,
                                    const Plan& plan, std::vector<std::string>* replies = nullptr) {
  const std::size_t before = w.watch.outboxSize(index);
  const Posted p = post(home, plan.text, kTeam);
  const auto posted = w.watch.waitMessage(index, p.conv, p.id, 10s);
  const auto claimed = w.watch.waitClaimed(index, p.conv, p.id, 10s);
  const auto last = w.watch.waitOutbox(index, before + plan.replies, 30s);
  if (!posted || !claimed || !last) return std::nullopt;
  if (replies) {
    for (const OutboxEntry& e : w.watch.outboxFrom(index, before)) replies->push_back(e.body);
  }
  return Sample{ms(*claimed - *posted), ms(last->at - *claimed)};
}

// One message answered by the bot.
std::optional<Sample> botSample(const World& w, const Plan& plan,
                                std::vector<std::string>* replies = nullptr) {
  return processSample(w, w.botHome, kBotHome, plan, replies);
}

// One message answered by the floor, on its own state folder through its own listener. The post
// runs beside, so that the work starts the moment the line is read, as the bot's does. Its CPU is
// what the bot's process clock counts for the same work: the listener's threads (reading and
// parsing the message's line and then its replies' lines, every message sent coming back through
// the listener, and handing each to another thread, as the bot gives each a task), and the thread
// that is handed the message, from its wake-up to the last reply.
std::optional<Sample> floorSample(const World& w, Floor& floor, const Plan& plan,
                                  const std::vector<std::string>& replies) {
  const std::size_t before = w.watch.outboxSize(kFloorHome);
  const std::size_t seen = w.tap.countFrom("alice");
  const std::size_t echoes = w.tap.countFrom(kBotUser);
  const auto tap0 = w.tap.readerCpu() + w.tap.handOffCpu();
  auto posting =
      std::async(std::launch::async, [&] { return post(w.floorHome, plan.text, kTeam); });
  const auto cpu0 = cpuTime();
  const auto line = w.tap.waitFrom("alice", seen, 10s);
  const bool done = line && floor.perform(plan, line->conv, replies);
  const auto cpu = cpuTime() - cpu0;
  const bool echoed = done && w.tap.waitFrom(kBotUser, echoes + plan.replies - 1, 10s);
  const Posted p = posting.get();
  if (!done || !echoed || line->id != p.id) return std::nullopt;
  const auto last = w.watch.waitOutbox(kFloorHome, before + plan.replies, 30s);
  const auto posted = w.watch.waitMessage(kFloorHome, p.conv, p.id, 10s);
  const auto claimed = w.watch.waitClaimed(kFloorHome, p.conv, p.id, 10s);
  if (!last || !posted || !claimed) return std::nullopt;
  // Read last, when the listener's threads have gone back to their waits.
  const auto tap = w.tap.readerCpu() + w.tap.handOffCpu() - tap0;
  return Sample{ms(*claimed - *posted), ms(last->at - *claimed), double((cpu + tap).count()) / 1e3,
                double(tap.count()) / 1e3};
}

struct Result {
  std::string name;
  std::vector<Sample> bot, seed, minimum, apart;
  double cpuUs = 0, statCpuUs = 0, apartCpuUs = 0;
  Cost botCost, seedCost, minimumCost, apartCost;
  int failures = 0;  // the bot's and the floors'
  int wrongReplies = 0;
};

Result measure(const World& w, const Plan& plan, int n) {
  Result r;
  r.name = plan.name;
  // A first message of each side, to count what it costs and to learn the bot's reply texts,
  // which the floor then sends. The runs and requests are counted after a pause, so that any
  // work after the reply is counted too.
  std::vector<std::string> replies;
  Mark m = mark(w, w.botHome);
  if (!botSample(w, plan, &replies) || replies.size() != plan.replies) {
    throw std::runtime_error("the bot did not answer " + plan.text);
  }
  std::this_thread::sleep_for(200ms);
  r.botCost = costSince(w, w.botHome, m);
  for (auto [floor, cost] :
       {std::pair{&w.seed, &r.seedCost}, std::pair{&w.minimum, &r.minimumCost}}) {
    m = mark(w, w.floorHome);
    if (!floorSample(w, *floor, plan, replies))
      throw std::runtime_error("a floor failed " + plan.text);
    std::this_thread::sleep_for(200ms);
    *cost = costSince(w, w.floorHome, m);
  }
  long apartFailures = 0;
  if (w.apart) {
    w.apart->teach(plan.text, replies);
    apartFailures = w.apart->failures();
    m = mark(w, w.apartHome);
    if (!processSample(w, w.apartHome, kApartHome, plan)) {
      throw std::runtime_error("the minimum apart failed " + plan.text);
    }
    std::this_thread::sleep_for(200ms);
    r.apartCost = costSince(w, w.apartHome, m);
  }

  const auto cpu0 = w.bot.cpuTime();
  const auto stat0 = w.bot.statCpuTime();
  const auto apartCpu = [&] { return w.apart ? w.apart->cpuTime() : std::chrono::nanoseconds(0); };
  const auto apart0 = apartCpu();
  auto cpuMark = cpu0;
  auto apartMark = apart0;
  auto us = [](std::chrono::nanoseconds d) { return double(d.count()) / 1e3; };
  int botFailures = 0;
  for (int i = 0; i < n; ++i) {
    // Interleaved, so that both sides see the same load on the machine.
    std::vector<std::string> got;
    const auto b = botSample(w, plan, &got);
    if (b) {
      r.bot.push_back(*b);
      if (got.back() != replies.back()) ++r.wrongReplies;
    } else {
      ++r.failures;
      ++botFailures;
      checkBotRuns(w, plan.name);
    }
    // The minimum apart right after the bot: like the bot's, its own replies come back while
    // the floors after it take their turns.
    std::optional<Sample> a;
    if (w.apart) {
      a = processSample(w, w.apartHome, kApartHome, plan);
      if (a) {
        r.apart.push_back(*a);
      } else {
        ++r.failures;
      }
    }
    for (auto [floor, samples] : {std::pair{&w.seed, &r.seed}, std::pair{&w.minimum, &r.minimum}}) {
      if (auto f = floorSample(w, *floor, plan, replies)) {
        samples->push_back(*f);
      } else {
        ++r.failures;
      }
    }
    // The bot's CPU for this message: all its process did from the post until the floors have
    // had their turns, by when its own replies have come back through its listener (it is idle
    // otherwise). Taken per message, so that medians can be set side by side.
    const auto now = w.bot.cpuTime();
    if (b) r.bot.back().cpuUs = us(now - cpuMark);
    cpuMark = now;
    const auto apartNow = apartCpu();
    if (a) r.apart.back().cpuUs = us(apartNow - apartMark);
    apartMark = apartNow;
  }
  // Whatever the bot still does for the last message belongs to it; so for the minimum apart.
  std::this_thread::sleep_for(100ms);
  const auto end = w.bot.cpuTime();
  if (!r.bot.empty()) r.bot.back().cpuUs += us(end - cpuMark);
  r.cpuUs = us(end - cpu0) / n;
  const auto apartEnd = apartCpu();
  if (!r.apart.empty()) r.apart.back().cpuUs += us(apartEnd - apartMark);
  r.apartCpuUs = us(apartEnd - apart0) / n;
  if (w.apart) r.failures += static_cast<int>(w.apart->failures() - apartFailures);
  r.statCpuUs = double((w.bot.statCpuTime() - stat0).count()) / 1e3 / n;
  if (botFailures > 0 || r.wrongReplies > 0) {
    w.misses.note(plan.name + ": " + std::to_string(botFailures) + " of " + std::to_string(n) +
                  " messages unanswered in time, " + std::to_string(r.wrongReplies) +
                  " answered otherwise than \"" + replies.back() + "\"");
  }
  return r;
}

std::vector<double> pick(const std::vector<Sample>& samples, double (*field)(const Sample&)) {
  std::vector<double> out;
  for (const Sample& s : samples) out.push_back(field(s));
  return out;
}

std::string cell(const Stats& s) {
  char text[40];
  std::snprintf(text, sizeof text, "%.2f [%.2f]", s.median, s.p90);
  return text;
}

double meanCpu(const std::vector<Sample>& samples, double Sample::*part = &Sample::cpuUs) {
  double sum = 0;
  for (const Sample& s : samples) sum += s.*part;
  return samples.empty() ? 0 : sum / double(samples.size());
}

void printLatency(const std::vector<Result>& results, int n, const std::string& condition) {
  std::printf(
      "\nEnd to end, %s%d messages of each kind, bot and floors interleaved (ms, median [p90])\n",
      condition.c_str(), n);
  std::printf("  delivery = posted -> claimed by the listener (api-listen polls every 15 ms)\n");
  std::printf("  work     = claimed -> last reply: what the bot, or a floor, does\n");
  std::printf(
      "  seed     = the seed's design: a keybase run per request, a connection per command\n");
  std::printf("  minimum  = the same requests on kept keybase processes and one kept connection\n");
  std::printf("  ratios   = bot work / floor work; bot total = delivery + work\n");
  std::printf(
      "  CPU      = per command: the bot process (CPU clock | utime+stime, 10 ms ticks);\n");
  std::printf(
      "             for the floors, their listener's threads (reading the message's line\n");
  std::printf("             and its replies', and handing each to another thread: \"listener\")\n");
  std::printf(
      "             and the thread handed the message, from its wake-up to the last reply;\n");
  std::printf(
      "             CPU bot/min sets the means side by side, \"medians\" the medians of each\n");
  std::printf("             message's CPU (the bot's process clock from one post to the next)\n\n");
  std::printf(
      "%-11s | %-15s %-6s %-15s | %-15s %-15s | %-8s %-7s | %-17s %-8s %-7s %-8s %-11s %s\n",
      "command", "bot total", "dlv", "bot work", "seed work", "minimum work", "bot/seed", "bot/min",
      "bot CPU", "seed CPU", "min CPU", "listener", "CPU bot/min", "medians: bot, min, bot/min");
  for (const Result& r : results) {
    auto delivery = [](const Sample& s) { return s.delivery; };
    auto work = [](const Sample& s) { return s.work; };
    auto total = [](const Sample& s) { return s.total(); };
    const Stats bd = stats(pick(r.bot, delivery)), bw = stats(pick(r.bot, work));
    const Stats bt = stats(pick(r.bot, total));
    const Stats sw = stats(pick(r.seed, work)), mw = stats(pick(r.minimum, work));
    char cpu[40];
    std::snprintf(cpu, sizeof cpu, "%.0f | %.0f us", r.cpuUs, r.statCpuUs);
    const double minCpu = meanCpu(r.minimum);
    auto cpuOf = [](const Sample& s) { return s.cpuUs; };
    const double botMedian = stats(pick(r.bot, cpuOf)).median;
    const double minMedian = stats(pick(r.minimum, cpuOf)).median;
    std::printf(
        "%-11s | %-15s %-6.2f %-15s | %-15s %-15s | %-8.3f %-7.3f | %-17s %-8.0f %-7s %-8.0f "
        "%-11.3f %.0f, %.0f us, %.3f",
        r.name.c_str(), cell(bt).c_str(), bd.median, cell(bw).c_str(), cell(sw).c_str(),
        cell(mw).c_str(), bw.median / sw.median, bw.median / mw.median, cpu, meanCpu(r.seed),
        (std::to_string(static_cast<long>(minCpu + 0.5)) + " us").c_str(),
        meanCpu(r.minimum, &Sample::listenerUs), r.cpuUs / minCpu, botMedian, minMedian,
        botMedian / minMedian);
    if (r.failures > 0 || r.wrongReplies > 0) {
      std::printf("  (%d failed, %d wrong replies)", r.failures, r.wrongReplies);
    }
    std::printf("\n");
  }
}

// The CPU per message of the bot and of the minimum in a process of its own, both read by their
// process clocks from one post to the next.
void printApart(const std::vector<Result>& results) {
  std::printf(
      "\nCPU per message, the bot and the minimum in a process of its own (\"apart\"), each read\n"
      "by its process clock from one post to the next (us; mean, median):\n\n");
  std::printf("%-11s | %-13s | %-13s | %-15s | %-15s | %s\n", "command", "bot", "apart",
              "bot/apart mean", "bot/apart med.", "apart work (ms)");
  auto cpuOf = [](const Sample& s) { return s.cpuUs; };
  auto work = [](const Sample& s) { return s.work; };
  for (const Result& r : results) {
    if (r.apart.empty()) continue;
    const double botMean = meanCpu(r.bot), apartMean = meanCpu(r.apart);
    const double botMedian = stats(pick(r.bot, cpuOf)).median;
    const double apartMedian = stats(pick(r.apart, cpuOf)).median;
    char bot[40], apart[40];
    std::snprintf(bot, sizeof bot, "%.0f, %.0f", botMean, botMedian);
    std::snprintf(apart, sizeof apart, "%.0f, %.0f", apartMean, apartMedian);
    std::printf("%-11s | %-13s | %-13s | %-15.3f | %-15.3f | %s\n", r.name.c_str(), bot, apart,
                botMean / apartMean, botMedian / apartMedian,
                cell(stats(pick(r.apart, work))).c_str());
  }
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// The plan's steps as the simulators record them, so that the bot's record can be checked.
Cost planned(const Plan& plan) {
  Cost c;
  for (const Step& step : plan.steps) {
    switch (step.kind) {
      case Step::Kind::KvGet:
      case Step::Kind::Send:
        c.keybase.push_back(step.kind == Step::Kind::KvGet ? "kvstore get" : "chat send");
        break;
      case Step::Kind::HttpGet:
      case Step::Kind::HttpPost:
        c.requests.push_back((step.kind == Step::Kind::HttpGet ? "GET " : "POST ") +
                             withIdPlaceholder(step.what));
        break;
    }
  }
  return c;
}

std::string sequence(const Plan& plan) {
  std::vector<std::string> steps;
  for (const Step& step : plan.steps) {
    switch (step.kind) {
      case Step::Kind::KvGet:
        steps.push_back("kv get " + step.what);
        break;
      case Step::Kind::Send:
        steps.push_back("send");
        break;
      case Step::Kind::HttpGet:
      case Step::Kind::HttpPost: {
        const std::size_t cut = step.what.find_last_of('/');
        const std::string tail = step.what.substr(cut + 1);
        steps.push_back((step.kind == Step::Kind::HttpGet ? "GET " : "POST ") +
                        (tail == "vehicles" ? std::string("vehicles") : tail));
        break;
      }
    }
  }
  return joined(steps);
}

void printCosts(const std::vector<Result>& results, const std::vector<Plan>& plans) {
  std::printf(
      "\nWhat each command costs: keybase requests, keybase runs started, owner-API requests, as\n"
      "the simulators recorded them for the bot (checked against the plan and the floors' own\n"
      "records; runs started: bot | seed | minimum | minimum apart)\n\n");
  std::printf("%-11s %-8s %-17s %-5s %s\n", "command", "keybase", "runs", "HTTP",
              "in order (requests)");
  for (std::size_t i = 0; i < results.size(); ++i) {
    const Result& r = results[i];
    const Cost plan = planned(plans[i]);
    char starts[40];
    std::snprintf(starts, sizeof starts, "%zu | %zu | %zu | %zu", r.botCost.starts,
                  r.seedCost.starts, r.minimumCost.starts, r.apartCost.starts);
    std::printf("%-11s %-8zu %-17s %-5zu %s\n", r.name.c_str(), r.botCost.keybase.size(), starts,
                r.botCost.requests.size(), sequence(plans[i]).c_str());
    for (const auto& [who, cost] :
         {std::pair{"bot", &r.botCost}, std::pair{"seed", &r.seedCost},
          std::pair{"minimum", &r.minimumCost}, std::pair{"minimum apart", &r.apartCost}}) {
      if (*cost == plan || (cost == &r.apartCost && r.apart.empty())) continue;
      std::printf("%-11s recorded for the %s, unlike the plan: %s | %s\n", "", who,
                  joined(cost->keybase).c_str(), joined(cost->requests).c_str());
    }
  }
}

// Stops the bot's listener where it holds no lock of the simulator's state, which the posts
// need. A stopped listener claims nothing, so every message of the burst is waiting when it
// resumes and reaches the bot at once.
void stopListener(pid_t pid) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    ::kill(pid, SIGSTOP);
    // Stopped means state 'T' in /proc/<pid>/stat.
    for (int i = 0; i < 1000; ++i) {
      const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
      const auto close = stat.rfind(')');
      if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T') break;
      std::this_thread::sleep_for(100us);
    }
    bool holding = false;
    std::istringstream locks(readFile("/proc/locks"));
    for (std::string line; std::getline(locks, line);) {
      std::istringstream f(line);
      std::string number, kind, mode, access, owner;
      f >> number >> kind;
      if (kind == "->") continue;  // a waiter, not a holder
      f >> mode >> access >> owner;
      if (owner == std::to_string(pid)) holding = true;
    }
    if (!holding) return;
    ::kill(pid, SIGCONT);
    std::this_thread::sleep_for(1ms);
  }
  throw std::runtime_error("could not stop the listener outside its lock");
}

// Teams linked in both state folders, each with a conversation: every simulated run reads and
// rewrites the whole state, so the floor's runs cost as much as the bot's only when both folders
// hold as many teams and conversations.
std::vector<std::string> linkedTeams(const World& w, int count) {
  std::vector<std::string> teams;
  for (int t = 0; t < count; ++t) {
    teams.push_back("quillmoor.burst" + std::to_string(t));
    for (const KeybaseHome* home : {&w.botHome, &w.floorHome}) {
      home->kvPut(teams.back(), "authtok", kToken);
      post(*home, "hello", teams.back());
    }
  }
  return teams;
}

// `count` copies of `text` spread over the teams, all waiting when the bot's listener resumes;
// `expected` is the start of the reply each must get.
void flood(const World& w, const std::vector<std::string>& teams, const std::string& text,
           int count, const std::string& expected) {
  const pid_t listener = w.bot.listenerPid();
  if (listener < 0) throw std::runtime_error("the bot has no listener");
  stopListener(listener);
  // Whatever happens, the listener runs again: stopped, it would outlive the bot.
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{listener};

  const std::size_t before = w.watch.outboxSize(kBotHome);
  const auto postStart = Clock::now();
  {
    std::vector<std::jthread> posters;
    const std::size_t n = teams.size();
    for (std::size_t t = 0; t < std::min<std::size_t>(n, 16); ++t) {
      posters.emplace_back([&, t] {
        try {
          for (std::size_t i = t; i < std::size_t(count); i += std::min<std::size_t>(n, 16)) {
            post(w.botHome, text, teams[i % n]);
          }
        } catch (const std::exception& e) {
          std::fprintf(stderr, "e2e_bench: posting: %s\n", e.what());
        }
      });
    }
  }
  const double postingMs = ms(Clock::now() - postStart);

  w.bot.resetPeakMemory();
  const long rssBefore = w.bot.vmRssKb();
  const long threadsBefore = w.bot.threads();
  const auto cpu0 = w.bot.cpuTime();
  std::atomic<bool> sampling{true};
  long peakThreads = threadsBefore;
  std::jthread sampler([&] {
    while (sampling) {
      peakThreads = std::max(peakThreads, w.bot.threads());
      std::this_thread::sleep_for(1ms);
    }
  });

  const auto t0 = Clock::now();
  ::kill(listener, SIGCONT);
  const auto first = w.watch.waitOutbox(kBotHome, before + 1, 60s);
  std::optional<OutboxEntry> last;
  for (int second = 0; second < 900 && !last; ++second) {
    last = w.watch.waitOutbox(kBotHome, before + std::size_t(count), 1s);
    if (!last) checkBotRuns(w, "a burst of \"" + text + "\"");
  }
  const auto cpu = w.bot.cpuTime() - cpu0;
  std::this_thread::sleep_for(50ms);
  sampling = false;
  sampler.join();
  const long hwm = w.bot.vmHwmKb();
  const long rssAfter = w.bot.vmRssKb();

  const auto sent = w.watch.outboxFrom(kBotHome, before);
  std::map<std::string, int> perConv;
  int wrong = 0;
  for (const OutboxEntry& e : sent) {
    ++perConv[e.conv];
    if (e.body.rfind(expected, 0) != 0) ++wrong;
  }
  std::printf(
      "\nBurst: %d \"%s\" across %zu linked teams, all waiting when the listener resumes\n\n",
      count, text.c_str(), teams.size());
  std::printf("  posting them took         %.0f ms (listener stopped meanwhile)\n", postingMs);
  if (first) std::printf("  first reply after         %.1f ms\n", ms(first->at - t0));
  if (last) {
    std::printf("  last reply after          %.1f ms  (%.0f replies/s)\n", ms(last->at - t0),
                count / (ms(last->at - t0) / 1000));
  } else {
    std::printf("  last reply: only %zu of %d replies within 900 s\n", sent.size(), count);
  }
  std::printf("  replies                   %zu in %zu conversations, %d not \"%s...\"\n",
              sent.size(), perConv.size(), wrong, expected.c_str());
  std::printf("  bot threads               %ld before, peak %ld (sampled every 1 ms)\n",
              threadsBefore, peakThreads);
  std::printf("  bot memory                VmRSS %ld kB before, %ld kB after, VmHWM %ld kB peak\n",
              rssBefore, rssAfter, hwm);
  std::printf("  bot CPU                   %.0f ms in all, %.0f us per message\n",
              double(cpu.count()) / 1e6, double(cpu.count()) / 1e3 / count);
  std::fflush(stdout);
  if (wrong > 0 || sent.size() < std::size_t(count)) {
    w.misses.note("a burst of " + std::to_string(count) + " \"" + text +
                  "\": " + std::to_string(sent.size()) + " replies, " + std::to_string(wrong) +
                  " not \"" + expected + "...\"");
  }
}

// The floor of a burst: the honk's runs and requests for `count` messages, made directly by
// `threads` threads at once (about as many as the bot's pool runs during its burst).
void floorBurst(const World& w, const Plan& honk, int count, int threads) {
  const Posted p = post(w.floorHome, "honk", kTeam);  // a conversation for the replies
  const std::vector<std::string> replies = {"I've honked your horn!"};
  std::atomic<int> next{0}, failed{0};
  const auto t0 = Clock::now();
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        while (next++ < count) {
          if (!w.seed.perform(honk, p.conv, replies)) ++failed;
        }
      });
    }
  }
  const double took = ms(Clock::now() - t0);
  std::printf("  the floor, %d threads      %.1f ms for the same runs and requests (%.0f/s)%s\n",
              threads, took, count / (took / 1000),
              failed > 0 ? (" " + std::to_string(failed.load()) + " failed").c_str() : "");
}

// One owner-API request on a new connection (a new handle, as each command makes) and on a kept
// one. A server that leaves Nagle's algorithm on holds a reply's body back until the client's
// delayed ACK (about 40 ms) on every request after the first of a connection.
struct RequestCosts {
  double fresh = 0, kept = 0;
};

RequestCosts requestCosts(const TeslaSim& tesla) {
  std::vector<double> fresh, kept;
  for (int i = 0; i < 21; ++i) {
    HttpSession http(tesla.url(), kAccessToken, tesla.caFile());
    const auto t0 = Clock::now();
    http.get("/api/1/vehicles");
    fresh.push_back(ms(Clock::now() - t0));
  }
  HttpSession http(tesla.url(), kAccessToken, tesla.caFile());
  http.get("/api/1/vehicles");
  for (int i = 0; i < 21; ++i) {
    const auto t0 = Clock::now();
    http.get("/api/1/vehicles");
    kept.push_back(ms(Clock::now() - t0));
  }
  return {stats(fresh).median, stats(kept).median};
}

std::string machine() {
  std::string load = readFile("/proc/loadavg");
  if (!load.empty() && load.back() == '\n') load.pop_back();
  return "nproc " + std::to_string(std::thread::hardware_concurrency()) + ", loadavg " + load;
}

// Everything one round of measurements needs: both simulators, the bot's and the floors' state
// folders, the bot, the floors' listener and the floors. When the bot did not give a reply the
// stage expected, or the stage failed, its log is kept in the run folder as the stage ends.
struct Stage {
  std::string name;
  RunFolder& runFolder;
  std::unique_ptr<TeslaSim> tesla;
  KeybaseHome botHome{kBotUser, kHomeOptions}, floorHome{kBotUser, kHomeOptions},
      apartHome{kBotUser, kHomeOptions};
  std::unique_ptr<LogWatch> watch;
  std::unique_ptr<Bot> bot;
  std::unique_ptr<ListenTap> tap;
  std::unique_ptr<Floor> seed, minimum;
  std::unique_ptr<MinimumProcess> apart;
  Misses misses;
  int unwinding = std::uncaught_exceptions();

  // `scenario` and `botEnv`: another Tesla, and the bot's settings for it.
  Stage(const Options& o, std::string stageName, RunFolder& folder, int startupMs, int rttMs,
        const std::string& scenario = CORVANE_E2E_SCENARIO,
        std::map<std::string, std::string> botEnv = {})
      : name(std::move(stageName)),
        runFolder(folder),
        tesla(startTeslaSim(o.teslaSim, scenario, rttMs)) {
    for (const KeybaseHome* home : {&botHome, &floorHome, &apartHome}) {
      home->kvPut(kTeam, "authtok", kToken);
      if (startupMs > 0) setStartup(*home, startupMs);
    }
    watch = std::make_unique<LogWatch>(
        std::vector<std::string>{botHome.home(), floorHome.home(), apartHome.home()});
    bot = std::make_unique<Bot>(botHome, *tesla, std::move(botEnv));
    tap = std::make_unique<ListenTap>(floorHome.env(), kBotUser);
    floorHome.waitListening(1);
    for (auto [floor, kind] :
         {std::pair{&seed, Floor::Kind::Seed}, std::pair{&minimum, Floor::Kind::Minimum}}) {
      *floor = std::make_unique<Floor>(kind, floorHome.env(), tesla->url(), tesla->caFile(),
                                       kAccessToken, kTeam);
    }
  }
  ~Stage() {
    const bool failed = std::uncaught_exceptions() > unwinding;
    if (!bot || (misses.seen.empty() && !failed)) return;
    try {
      // Stopped first, so that the log is whole.
      bot->process().stop();
      if (failed) misses.note("the stage failed");
      std::string why;
      for (const std::string& s : misses.seen) why += (why.empty() ? "" : "; ") + s;
      runFolder.keepBotLog(bot->process(), name, why);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "e2e_bench: the bot's log of %s is lost: %s\n", name.c_str(), e.what());
    }
  }
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;
  // The minimum in a process of its own, measured beside the others from then on.
  void startApart() {
    apart = std::make_unique<MinimumProcess>(apartHome, *tesla, kAccessToken, kTeam, kVehicleId,
                                             kBotUser);
  }
  World world() {
    return {*tesla, botHome, floorHome, apartHome,   *watch, *bot,
            *tap,   *seed,   *minimum,  apart.get(), misses};
  }
};

std::vector<Result> measureAll(const World& w, const std::vector<Plan>& plans, int n) {
  std::vector<Result> results;
  for (const Plan& plan : plans) {
    results.push_back(measure(w, plan, n));
    std::fprintf(stderr, "  measured %s\n", plan.name.c_str());
  }
  return results;
}

void loopback(const Options& o, RunFolder& runFolder) {
  const CpuPin pin(o.cpus);
  Stage stage(o, "loopback", runFolder, 0, 0);
  stage.startApart();
  std::printf("loopback stage on %s\n", pin.description().c_str());
  const World w = stage.world();
  Bot& bot = *stage.bot;
  std::printf("tesla-sim: %s, %s\n", o.teslaSim.c_str(),
              stage.tesla->caFile().empty() ? "HTTP" : "HTTPS");
  const RequestCosts request = requestCosts(*stage.tesla);
  std::printf("GET /api/1/vehicles: %.3f ms on a new connection, %.3f ms on a kept one (medians)\n",
              request.fresh, request.kept);
  if (request.kept > 20) {
    std::printf(
        "WARNING: tesla-sim answers on a kept connection only after ~40 ms (Nagle's algorithm\n"
        "  left on in the server, meeting the client's delayed ACK). Bot and floor both pay it\n"
        "  on every owner-API request after a command's first: the ratios are diluted.\n");
  }
  std::printf("bot pid %d, idle: %ld threads, VmRSS %ld kB\n", bot.pid(), bot.threads(),
              bot.vmRssKb());
  const auto idle0 = bot.cpuTime();
  std::this_thread::sleep_for(1s);
  std::printf("bot CPU while idle: %.0f us per second\n",
              double((bot.cpuTime() - idle0).count()) / 1e3);
  std::fflush(stdout);

  const std::vector<Plan> all = plans(kVehicleId);
  const std::vector<Result> results = measureAll(w, all, o.n);
  printLatency(results, o.n, "on loopback, ");
  printApart(results);
  printCosts(results, all);
  std::fflush(stdout);

  std::vector<std::string> teams;
  if (o.pending > 0 || o.burst > 0) teams = linkedTeams(w, o.teams);
  if (o.pending > 0) {
    flood(w, teams, "in 1h honk", o.pending, "I will run honk at ");
    for (int second = 0; second < 3; ++second) {
      const auto cpu0 = bot.cpuTime();
      std::this_thread::sleep_for(1s);
      std::printf("  then idle: %ld threads, bot CPU %.0f us per second\n", bot.threads(),
                  double((bot.cpuTime() - cpu0).count()) / 1e3);
      std::fflush(stdout);
    }
    printLatency(measureAll(w, all, o.n), o.n,
                 std::to_string(o.pending) + " delayed commands pending, ");
  }
  std::fflush(stdout);
  if (o.burst > 0) {
    flood(w, teams, "honk", o.burst, "I've honked your horn!");
    floorBurst(w, all.front(), o.burst, 16);
  }
}

// The commands again, with each `keybase` run starting `startupMs` late and each owner-API reply
// a round trip of `rttMs` away (a new connection's first three round trips).
void model(const Options& o, RunFolder& runFolder) {
  Stage stage(o, "model", runFolder, o.startupMs, o.rttMs);
  stage.startApart();
  std::printf(
      "\nThe model of the real peers: each keybase run starts %d ms late, each owner-API reply "
      "waits %d ms, a new connection's first %d ms (%s)\n",
      o.startupMs, o.rttMs, 3 * o.rttMs, stage.tesla->caFile().empty() ? "plain HTTP" : "HTTPS");
  std::vector<Plan> chosen;
  for (const Plan& plan : plans(kVehicleId)) {
    if (plan.name != "list") chosen.push_back(plan);
  }
  const std::vector<Result> results = measureAll(stage.world(), chosen, o.modelN);
  printLatency(results, o.modelN, "under the model, ");
  printApart(results);
  printCosts(results, chosen);
  std::printf("  targets: bot work <= 1.15 x minimum; for honk also <= 0.5 x seed\n");
  std::fflush(stdout);
}

// Signed commands under the model, in Fleet mode with the bot's own key and no proxy: a signed
// honk with its session kept against the floors' same signed request (the minimum's on a kept
// connection); the first command to each of the car's domains, which starts its session; and the
// CPU of signing beside the rest of a command.
void signedModel(const Options& o, RunFolder& runFolder) {
  SignedCommands signing(CORVANE_E2E_SCENARIO);
  Stage stage(o, "signed", runFolder, o.startupMs, o.rttMs, signing.scenario(),
              signing.botSettings());
  const World w = stage.world();
  std::printf(
      "\nSigned commands under the model (Fleet mode, the bot's own key, no proxy; %s): each "
      "keybase run starts %d ms late, each Tesla reply waits %d ms, a new connection's first %d "
      "ms\n",
      stage.tesla->caFile().empty() ? "plain HTTP" : "HTTPS", o.startupMs, o.rttMs, 3 * o.rttMs);
  const Plan honk = signing.honk();

  // The first command to each domain of a car starts its session there: one request more. The
  // very first command also opens the connection and the kept keybase processes; the first to
  // the second car, on a kept connection, pays for the handshake alone.
  Mark m = mark(w, w.botHome);
  const auto first = botSample(w, honk);
  std::this_thread::sleep_for(200ms);
  const Cost firstHonk = costSince(w, w.botHome, m);
  Plan other = honk;
  other.text = "honk Comet";
  const auto otherFirst = botSample(w, other);
  const auto otherAgain = botSample(w, other);
  m = mark(w, w.botHome);
  post(w.botHome, "unlock", kTeam);  // no reply: done once the car has been asked
  Cost firstUnlock;
  for (int i = 0; i < 500 && firstUnlock.requests.size() < 3; ++i) {
    std::this_thread::sleep_for(10ms);
    firstUnlock = costSince(w, w.botHome, m);
  }
  if (!first || !otherFirst || !otherAgain) w.misses.note("a first signed honk was not answered");
  // The floor's own signer starts its session before it is measured, as the bot's has.
  if (!floorSample(w, w.minimum, honk, {"I've honked your horn!"})) {
    throw std::runtime_error("the floor's first signed honk failed");
  }

  const std::vector<Result> results = measureAll(w, {honk}, o.signedN);
  printLatency(results, o.signedN, "signed commands under the model, ");
  printCosts(results, {honk});
  const Result& r = results.front();
  std::printf(
      "\n  first signed honk after start: work %.2f ms (then %.2f ms with the session "
      "kept); requests: %s\n",
      first ? first->work : 0.0, stats(pick(r.bot, [](const Sample& s) { return s.work; })).median,
      joined(firstHonk.requests).c_str());
  std::printf(
      "  first signed honk to the second car, on a kept connection: work %.2f ms, the next "
      "%.2f ms\n",
      otherFirst ? otherFirst->work : 0.0, otherAgain ? otherAgain->work : 0.0);
  std::printf("  first unlock (the other domain): %s\n", joined(firstUnlock.requests).c_str());
  const double signingUs = signing.signingCpuUs();
  std::printf(
      "  CPU per signed honk: signing it and reading its answer %.0f us (the floors' signer, "
      "median), the bot's whole command %.0f us (%.1f %%), the minimum's thread %.0f us\n",
      signingUs, r.cpuUs, r.cpuUs > 0 ? 100 * signingUs / r.cpuUs : 0.0, meanCpu(r.minimum));
  std::printf("  target: bot work <= 1.05 x minimum for the signed honk\n");
  std::fflush(stdout);
}

// Where a process's resident memory is: the heap, anonymous maps (arenas, stacks) and files.
std::string residentParts(pid_t pid) {
  std::istringstream smaps(readFile("/proc/" + std::to_string(pid) + "/smaps"));
  long heap = 0, anon = 0, file = 0, biggestAnon = 0;
  int anonMaps = 0;
  std::string name;
  for (std::string line; std::getline(smaps, line);) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
        line.find('-') < line.find(' ')) {
      std::istringstream f(line);
      std::string range, perms, offset, dev, inode;
      f >> range >> perms >> offset >> dev >> inode;
      std::getline(f, name);
      name.erase(0, name.find_first_not_of(' '));
    } else if (line.rfind("Rss:", 0) == 0) {
      const long kb = std::stol(line.substr(4));
      if (name == "[heap]") {
        heap += kb;
      } else if (name.empty() || name[0] == '[') {
        anon += kb;
        if (kb > 0) ++anonMaps;
        biggestAnon = std::max(biggestAnon, kb);
      } else {
        file += kb;
      }
    }
  }
  return "heap " + std::to_string(heap) + " kB, anonymous " + std::to_string(anon) + " kB in " +
         std::to_string(anonMaps) + " maps (largest " + std::to_string(biggestAnon) +
         " kB), files " + std::to_string(file) + " kB";
}

// A burst against a slow peer (every keybase request `slowMs` late), then the bot's resident
// memory against its idle figure until it is back within 3 MB or 60 s have passed. The idle
// figure is the bot's after one honk per team, once its threads have retired: the first command
// pages in the TLS and HTTP libraries' code and loads the CA store and a kept connection, which
// stay for the life of the process whatever the load; what a burst must give back is the rest.
void memoryAfterBurst(const Options& o, RunFolder& runFolder) {
  Stage stage(o, "memory", runFolder, 0, 0);
  const World w = stage.world();
  Bot& bot = *stage.bot;
  const std::vector<std::string> teams = linkedTeams(w, o.teams);
  std::this_thread::sleep_for(1s);
  const long cold = bot.vmRssKb();
  const long coldThreads = bot.threads();
  std::printf("\nMemory after a burst against a slow peer (each keybase request %d ms)\n",
              o.slowMs);
  std::printf("  fresh bot                 VmRSS %ld kB, %ld threads\n", cold, coldThreads);
  std::printf("  resident                  %s\n", residentParts(bot.pid()).c_str());
  flood(w, teams, "honk", static_cast<int>(teams.size()), "I've honked your horn!");
  for (int second = 0; second < 45 && bot.threads() > coldThreads; ++second) {
    std::this_thread::sleep_for(1s);
  }
  const long idle = bot.vmRssKb();
  std::printf("  idle after one honk a team VmRSS %ld kB, %ld threads\n", idle, bot.threads());
  std::printf("  resident                  %s\n", residentParts(bot.pid()).c_str());
  slowDown(w.botHome, {"kvstore.get", "chat.send"}, o.slowMs / 1000.0);
  flood(w, teams, "honk", o.slowBurst, "I've honked your horn!");
  slowDown(w.botHome, {}, 0);
  const auto t0 = Clock::now();
  std::optional<double> back;
  std::string series;
  for (int second = 0; second <= 60; ++second) {
    const long rss = bot.vmRssKb();
    if (second % 5 == 0) {
      series += " " + std::to_string(second) + "s:" + std::to_string(rss);
    }
    if (!back && rss <= idle + 3 * 1024) back = ms(Clock::now() - t0) / 1000;
    if (back && second % 5 == 0 && second >= 10) break;
    std::this_thread::sleep_for(1s);
  }
  std::printf("  VmRSS after the burst (kB)%s\n", series.c_str());
  std::printf("  resident then              %s\n", residentParts(bot.pid()).c_str());
  if (back) {
    std::printf("  back within 3 MB of idle after %.0f s; %ld threads then\n", *back,
                bot.threads());
  } else {
    std::printf("  NOT back within 3 MB of idle after 60 s (%ld kB over); %ld threads\n",
                bot.vmRssKb() - idle, bot.threads());
  }
  std::fflush(stdout);
}

int benchMain(const Options& o) {
  if (o.help) {
    std::printf("%s\n", kUsage);
    return 0;
  }
  RunFolder runFolder(o.runDir);
  std::printf("e2e_bench: %s\n", machine().c_str());
  if (o.loopback) loopback(o, runFolder);
  if (o.modelN > 0) model(o, runFolder);
  if (o.slowBurst > 0) memoryAfterBurst(o, runFolder);
  if (o.signedN > 0) signedModel(o, runFolder);
  std::printf("\nafter: %s\n", machine().c_str());
  if (!runFolder.kept().empty()) {
    std::printf("the bot's logs of the stages with unexpected replies are in %s\n",
                runFolder.kept().c_str());
  }
  return 0;
}

}  // namespace

}  // namespace bench

int main(int argc, char** argv) {
  // A child that ends before reading its input must fail the write, not end the benchmark.
  std::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // `keybase` is the simulated one, for the bot and for the floor alike.
  setenv("PATH", harness::pathWithSims().c_str(), 1);
  try {
    return bench::benchMain(bench::parseOptions(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "e2e_bench: %s\n", e.what());
    return 1;
  }
}
