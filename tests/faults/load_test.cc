// Load: a burst of commands for several teams at once, and thousands of delayed commands.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "base/tasks.h"
#include "keybase/chat_client.h"
#include "matrix.h"
#include "rig.h"

namespace {

using namespace faults;
using Clock = std::chrono::steady_clock;

const std::regex kConfirmation("I will run (.*) at [A-Z][a-z]{2} [ 123][0-9] \\d\\d:\\d\\d:\\d\\d");

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// The outbox's sends grouped by conversation, read once.
std::map<std::string, std::vector<std::string>> sendsByConversation(const harness::KeybaseSim& kb) {
  std::map<std::string, std::vector<std::string>> out;
  for (const Json& e : kb.outbox()) {
    if (e.value("method", "") == "send") {
      out[e.value("conversation_id", "")].push_back(e.value("body", ""));
    }
  }
  return out;
}

// Entries in the outbox so far, counted in its file (one line each) rather than parsed: these
// runs poll it while thousands of entries pile up.
std::size_t outboxSize(const harness::KeybaseSim& kb) {
  const std::string text = harness::readFile(kb.home() + "/outbox.jsonl");
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// How many delayed commands the run holds at once; CORVANE_DELAYED_COMMANDS asks for another
// figure (10000 takes about 90 s here, too long for every run).
// Under a sanitizer everything runs several times slower, and its allocator keeps freed memory
// on purpose (quarantine, shadow memory), so resident memory says nothing about leaks there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

void expectBackNearIdle(long idle, long after) {
  if (kSanitized) return;
  EXPECT_LT(after, idle + 20 * 1024) << "idle " << idle << " KiB, after " << after;
}

int delayedCommandCount() {
  const char* v = std::getenv("CORVANE_DELAYED_COMMANDS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : kSanitized ? 300 : 2000;
}

TEST(FaultMatrix, BurstOfCommands) {
  constexpr int kTeams = 10;
  // CORVANE_BURST_COMMANDS asks for another figure.
  const char* asked = std::getenv("CORVANE_BURST_COMMANDS");
  const int kCommands = asked && std::atoi(asked) > 0 ? std::atoi(asked) : 200;
  Rig rig;
  std::vector<std::string> teams;
  for (int t = 0; t < kTeams; ++t) {
    teams.push_back(std::string("burst").append(std::to_string(t)));
    rig.link(teams.back());
  }
  // The burst is posted while no listener relays; replay hands it to the next one.
  rig.keybase.sim({"mode", "--replay", "on"});
  rig.start();
  std::this_thread::sleep_for(1s);
  const long idle = harness::residentKiB(rig.bot->pid());

  // The running listener stalls for 4 s while everything is posted; the next one gets it all at
  // once.
  rig.keybase.fault({"--op", "api-listen", "--hang", "4", "--exit", "2", "--times", "1"});
  std::this_thread::sleep_for(300ms);
  struct Sent {
    std::string team, topic, text;
    bool delayed;
  };
  std::vector<Sent> sent;
  for (int i = 0; i < kCommands; ++i) {
    const bool delayed = i % 2 == 1;
    // Appended: "n" + std::to_string(i) trips a false -Wrestrict in GCC 12 at -O3 (so do the team
    // and channel names).
    const std::string tag = std::string("n").append(std::to_string(i));
    sent.push_back({teams[i % kTeams], std::string("c").append(std::to_string(i / kTeams % 2)),
                    delayed ? "in 0 honk " + tag : "!honk " + tag, delayed});
  }
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> byChannel;
  for (const Sent& s : sent) byChannel[{s.team, s.topic}].push_back(s.text);
  std::map<std::string, std::vector<std::string>> textsOfConv;  // conversation -> its texts
  const auto posting = Clock::now();
  for (const auto& [channel, texts] : byChannel) {
    harness::Post how;
    how.team = channel.first;
    how.topic = channel.second;
    const auto posted = rig.keybase.postMany(texts, how, 4);
    textsOfConv[posted.front().conv] = texts;
  }
  const double postSeconds = secondsSince(posting);

  // Every command answers once; a delayed one confirms first.
  std::size_t expectedSends = 0;
  for (const Sent& s : sent) expectedSends += s.delayed ? 2 : 1;
  const auto started = Clock::now();
  long peak = idle;
  while (outboxSize(rig.keybase) < expectedSends && secondsSince(started) < 90) {
    peak = std::max(peak, harness::residentKiB(rig.bot->pid()));
    std::this_thread::sleep_for(200ms);
  }
  const double answerSeconds = secondsSince(started);
  std::this_thread::sleep_for(2s);  // stragglers, and time to give memory back
  const long after = harness::residentKiB(rig.bot->pid());
  const auto sends = sendsByConversation(rig.keybase);
  // A failure reply says nothing by itself: its cause is in the log.
  for (const auto& [conv, bodies] : sends) {
    for (const std::string& body : bodies) {
      if (!trackerOf(body).empty()) {
        std::printf("burst failure in %s: %s: %s\n", conv.c_str(), body.c_str(),
                    rig.loggedError(body).c_str());
      }
    }
  }
  std::printf(
      "burst: %d commands in %zu conversations posted in %.1f s, %zu replies after "
      "%.1f s; memory idle %ld KiB, peak %ld KiB, after %ld KiB\n",
      kCommands, textsOfConv.size(), postSeconds, expectedSends, answerSeconds, idle, peak, after);

  runRows("load",
          {
              {"200 commands for 10 teams at once", "every one answered exactly once, nothing lost",
               [&] {
                 for (const auto& [conv, texts] : textsOfConv) {
                   std::multiset<std::string> expected, got;
                   for (const std::string& t : texts) {
                     if (t.rfind("in 0 ", 0) == 0) expected.insert("I will run " + t.substr(5));
                     expected.insert("I've honked your horn!");
                   }
                   for (const std::string& body : sends.at(conv)) {
                     std::smatch m;
                     got.insert(std::regex_match(body, m, kConfirmation)
                                    ? "I will run " + std::string(m[1])
                                    : body);
                   }
                   EXPECT_EQ(got, expected) << "in conversation " << conv;
                 }
                 EXPECT_EQ(rig.carRequests("/command/honk_horn").size(),
                           static_cast<std::size_t>(kCommands));
               }},
              {"memory after the burst", "back near idle (< idle + 20 MB)",
               [&] {
                 EXPECT_GT(idle, 0);
                 expectBackNearIdle(idle, after);
                 rig.expectAlive();
               }},
          });
}

TEST(FaultMatrix, FloodWhileKeybaseIsSlow) {
  // Every key-value read takes a second: each message's handler waits on keybase, so without a
  // ceiling each would hold a thread and a child process of its own.
  constexpr int kMessages = 300;
  constexpr int kChannels = 10;
  Rig rig;
  rig.link(kTeam);
  // The flood is posted while no listener relays; replay hands it to the next one.
  rig.keybase.sim({"mode", "--replay", "on"});
  rig.start();
  std::this_thread::sleep_for(1s);
  const int pid = rig.bot->pid();
  const long idleThreads = threadsOf(pid);
  const long idleKiB = harness::residentKiB(pid);
  rig.keybase.fault({"--op", "kvstore.get", "--hang", "1"});
  rig.keybase.fault({"--op", "api-listen", "--hang", "3", "--exit", "2", "--times", "1"});
  std::this_thread::sleep_for(300ms);
  std::map<std::string, std::size_t> perConv;
  const auto posting = Clock::now();
  for (int c = 0; c < kChannels; ++c) {
    std::vector<std::string> texts;
    for (int i = c; i < kMessages; i += kChannels) {
      texts.push_back(std::string("!honk f").append(std::to_string(i)));
    }
    harness::Post how;
    how.topic = std::string("flood").append(std::to_string(c));
    perConv[rig.keybase.postMany(texts, how, 4).front().conv] = texts.size();
  }
  const double postSeconds = secondsSince(posting);
  const auto started = Clock::now();
  long peakThreads = 0, peakKiB = 0, peakTreeKiB = 0;
  std::size_t peakChildren = 0;
  while (outboxSize(rig.keybase) < static_cast<std::size_t>(kMessages) &&
         secondsSince(started) < 240) {
    peakThreads = std::max(peakThreads, threadsOf(pid));
    const std::vector<int> children = childrenOf(pid);
    peakChildren = std::max(peakChildren, children.size());
    const long own = harness::residentKiB(pid);
    long tree = own;
    for (int child : children) tree += std::max(0L, harness::residentKiB(child));
    peakKiB = std::max(peakKiB, own);
    peakTreeKiB = std::max(peakTreeKiB, tree);
    std::this_thread::sleep_for(20ms);
  }
  const double answerSeconds = secondsSince(started);
  std::this_thread::sleep_for(1s);  // stragglers
  const auto sends = sendsByConversation(rig.keybase);
  std::printf(
      "flood: %d messages posted in %.1f s while every key-value read takes 1 s, answered after "
      "%.1f s; threads idle %ld, peak %ld; children peak %zu (the listener included); memory "
      "idle %ld KiB, peak %ld KiB, with its children %ld KiB\n",
      kMessages, postSeconds, answerSeconds, idleThreads, peakThreads, peakChildren, idleKiB,
      peakKiB, peakTreeKiB);

  runRows("load",
          {
              {"300 messages while keybase is slow",
               "at most 256 task threads and 32 keybase runs at once (plus the listener); every "
               "message answered exactly once",
               [&] {
                 // The pool's threads, the main thread, the pool's watchdog, the timer queue's.
                 EXPECT_LE(peakThreads, static_cast<long>(base::TaskPool::kDefaultMaxThreads) + 8);
                 // The listener, and a few for the sampling: the children are read thread by
                 // thread, so runs that end meanwhile may show beside those that replaced them
                 // (tests/keybase counts the runs exactly). Without the ceiling: 301.
                 EXPECT_LE(peakChildren, keybase::ChatClient::kMaxConcurrentRuns + 1 + 8);
                 EXPECT_GT(peakChildren, keybase::ChatClient::kMaxConcurrentRuns / 2)
                     << "keybase was never busy";
                 for (const auto& [conv, count] : perConv) {
                   const auto it = sends.find(conv);
                   ASSERT_NE(it, sends.end()) << "no reply in " << conv;
                   EXPECT_EQ(it->second.size(), count) << "in conversation " << conv;
                   for (const std::string& body : it->second) {
                     EXPECT_EQ(body, "I've honked your horn!") << rig.loggedError(body);
                   }
                 }
                 rig.expectAlive();
               }},
          });
}

TEST(FaultMatrix, ManyDelayedCommands) {
  // Pending at once: every confirmation goes out before the first delay ends.
  const int kDelayed = delayedCommandCount();
  constexpr int kConversations = 4;
  // Long enough for every confirmation to go out first, also on a slow machine.
  const int kDelaySeconds = std::max(15, kDelayed * 15 / 2000);
  Rig rig(false);
  // Everything is posted while no listener relays; replay hands it to the next one.
  rig.keybase.sim({"mode", "--replay", "on"});
  rig.start();
  std::this_thread::sleep_for(1s);
  const long idle = harness::residentKiB(rig.bot->pid());
  // The running listener stalls while everything is posted; the next one gets it all at once.
  const int hangSeconds = kSanitized ? std::max(60, kDelayed / 5) : std::max(8, kDelayed / 250);
  rig.keybase.fault(
      {"--op", "api-listen", "--hang", std::to_string(hangSeconds), "--exit", "2", "--times", "1"});
  std::this_thread::sleep_for(300ms);
  std::vector<std::string> convs;
  const auto posting = Clock::now();
  for (int c = 0; c < kConversations; ++c) {
    std::vector<std::string> texts;
    for (int i = c; i < kDelayed; i += kConversations) {
      texts.push_back("in " + std::to_string(kDelaySeconds) + "s in 0 x" + std::to_string(i));
    }
    harness::Post how;
    how.topic = "delayed" + std::to_string(c);
    convs.push_back(rig.keybase.postMany(texts, how, 8).front().conv);
  }
  const double postSeconds = secondsSince(posting);
  const auto started = Clock::now();
  long peak = 0;
  double confirmSeconds = 0;
  while (secondsSince(started) < kDelaySeconds + 120) {
    const std::size_t n = outboxSize(rig.keybase);
    if (confirmSeconds == 0 && n >= static_cast<std::size_t>(kDelayed)) {
      confirmSeconds = secondsSince(started);
    }
    if (n >= 2u * kDelayed) break;
    peak = std::max(peak, harness::residentKiB(rig.bot->pid()));
    std::this_thread::sleep_for(1s);
  }
  const double allSeconds = secondsSince(started);
  std::this_thread::sleep_for(2s);
  const long after = harness::residentKiB(rig.bot->pid());

  // Per command: its confirmation, and its seq; then the fired command's confirmation.
  std::vector<int> scheduled(kDelayed, 0), fired(kDelayed, 0);
  std::int64_t lastScheduled = 0, firstFired = INT64_MAX;
  const std::regex outer("I will run in 0 x(\\d+) at .*");
  const std::regex inner("I will run x(\\d+) at .*");
  for (const Json& e : rig.keybase.outbox()) {
    const std::string body = e.value("body", "");
    const std::int64_t seq = e.value("seq", std::int64_t{0});
    std::smatch m;
    if (std::regex_match(body, m, outer)) {
      ++scheduled[std::stoi(m[1])];
      lastScheduled = std::max(lastScheduled, seq);
    } else if (std::regex_match(body, m, inner)) {
      ++fired[std::stoi(m[1])];
      firstFired = std::min(firstFired, seq);
    }
  }
  std::printf(
      "delayed: %d commands posted in %.1f s; after the posting, all confirmed after "
      "%.1f s, all fired after %.1f s (delay %d s); memory idle %ld KiB, peak %ld KiB, after %ld "
      "KiB\n",
      kDelayed, postSeconds, confirmSeconds, allSeconds, kDelaySeconds, idle, peak, after);

  runRows("load",
          {
              {std::to_string(kDelayed) + " delayed commands pending at once",
               "each confirmed once, all confirmed before the first one fires",
               [&] {
                 int missing = 0, doubled = 0;
                 for (int n : scheduled) missing += n == 0, doubled += n > 1;
                 EXPECT_EQ(missing, 0);
                 EXPECT_EQ(doubled, 0);
                 EXPECT_LT(lastScheduled, firstFired) << "some fired before all were pending";
               }},
              {std::to_string(kDelayed) + " delayed commands firing", "each fires exactly once",
               [&] {
                 int missing = 0, doubled = 0;
                 for (int n : fired) missing += n == 0, doubled += n > 1;
                 EXPECT_EQ(missing, 0);
                 EXPECT_EQ(doubled, 0);
                 rig.expectAlive();
               }},
              {"memory once they have all fired", "back near idle (< idle + 20 MB)",
               [&] { expectBackNearIdle(idle, after); }},
          });
}

}  // namespace
