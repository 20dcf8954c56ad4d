// The bot's own costs: dispatching a listener line, keeping delayed commands, and its memory when
// idle.
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/tasks.h"
#include "base/timer_queue.h"
#include "bot/bot_commands.h"
#include "bot/dispatch.h"
#include "keybase/internal/notification.h"
#include "os/child_process.h"
#include "os/environment.h"
#include "os/process.h"
#include "os/temp_dir.h"

namespace {

using namespace std::chrono_literals;

const std::string kLine =
    R"({"type":"chat","source":"remote","msg":{"id":171,"conversation_id":"00001bca4f13b0a7b81bfbc2acd7f8cf829bf53845ac87cdd8b62617d5aaa084","channel":{"name":"quillmoor.family","members_type":"team","topic_type":"chat","topic_name":"general"},"sender":{"uid":"7c40f172bfde0622001b89f0775e7319","username":"alice","device_id":"c6d6a1d816910093e8554d95e982e118","device_name":"home thing"},"sent_at":1559598868,"sent_at_ms":1559598868611,"content":{"type":"text","text":{"body":"BODY","payments":null,"userMentions":null,"teamMentions":null,"emojis":null}},"prev":null,"unread":false,"channel_mention":"none"},"pagination":{"next":"ccab","previous":"ccab","num":1,"last":false}})";

std::string lineWith(const std::string& body) {
  std::string line = kLine;
  line.replace(line.find("BODY"), 4, body);
  return line;
}

const std::vector<bot::BotCommand>& catalogue() {
  static const std::vector<bot::BotCommand> commands = bot::setupCommands();
  return commands;
}

// One listener line: parsed and matched against the commands; a message that is no command is
// dropped there.
void BM_Dispatch(benchmark::State& state, const std::string& body) {
  const auto& commands = catalogue();
  const std::string line = lineWith(body);
  for (auto _ : state) {
    auto m = keybase::parseNotification(line);
    benchmark::DoNotOptimize(bot::matchCommand(commands, *m));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_Dispatch, NonCommand, std::string("hello everyone, the car is at the station"))
    ->Name("BM_DispatchNonCommand");
BENCHMARK_CAPTURE(BM_Dispatch, Command, std::string("!in 1h honk"))->Name("BM_DispatchCommand");

// 100,000 pending "in 1h honk" commands: the changed message copy and its place in the timer
// queue, as the delay command keeps them.
void BM_PendingDelayedCommandMemory(benchmark::State& state) {
  const keybase::ChatMessage original = *keybase::parseNotification(lineWith("!in 1h honk"));
  constexpr int kPending = 100'000;
  for (auto _ : state) {
    base::TaskPool pool;
    auto timers = std::make_unique<base::TimerQueue>(pool);
    const std::size_t before = mallinfo2().uordblks;
    for (int i = 0; i < kPending; ++i) {
      keybase::ChatMessage later = original;
      later.Content.Text->Body = "!honk";
      timers->runAfter(1h, [later = std::move(later)] { benchmark::DoNotOptimize(later.Id); });
    }
    const std::size_t after = mallinfo2().uordblks;
    state.counters["bytes_per_pending"] = double(after - before) / kPending;
    timers.reset();
  }
}
BENCHMARK(BM_PendingDelayedCommandMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// 10,000 delayed commands due at the same moment: how late the last one starts its dispatch.
void BM_DelayedCommandsDueTogether(benchmark::State& state) {
  const auto& commands = catalogue();
  const keybase::ChatMessage original = *keybase::parseNotification(lineWith("!in 1h honk"));
  constexpr int kCommands = 10'000;
  for (auto _ : state) {
    base::TaskPool pool;
    base::TimerQueue timers(pool);
    std::atomic<std::int64_t> latest{0};
    std::vector<keybase::ChatMessage> messages(kCommands, original);
    for (auto& m : messages)
      m.Content.Text->Body = "!hello";  // matches nothing: the bot's cost alone
    const auto due = std::chrono::steady_clock::now() + 200ms;
    for (keybase::ChatMessage& later : messages) {
      timers.runAt(due, [later = std::move(later), &latest, &commands] {
        benchmark::DoNotOptimize(bot::matchCommand(commands, later));
        std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
        std::int64_t seen = latest.load();
        while (now > seen && !latest.compare_exchange_weak(seen, now)) {
        }
      });
    }
    pool.waitIdle();
    while (timers.pending() > 0) std::this_thread::sleep_for(1ms);
    pool.waitIdle();
    const double lateMs = double(latest.load() - due.time_since_epoch().count()) / 1e6;
    state.counters["last_start_late_ms"] = lateMs;
  }
}
BENCHMARK(BM_DelayedCommandsDueTogether)->Iterations(3)->Unit(benchmark::kMillisecond);

// Resident memory of the real bot once it has started and is listening.
void BM_IdleBotResidentMemory(benchmark::State& state) {
  const std::string build = CORVANE_BUILD_DIR;
  for (auto _ : state) {
    auto home = os::TempDir::make("corvane-bench-");
    if (!home) {
      state.SkipWithError(home.error().message.c_str());
      return;
    }
    setenv("KEYBASE_SIM_HOME", home->path().c_str(), 1);
    const std::string sim = std::string(KEYBASE_SIM_DIR) + "/keybase";
    (void)os::runProcess({sim, "sim", "init", "--user", "corvanebot"}, "", 10s);
    const os::Environment env({{"PATH", std::string(KEYBASE_SIM_DIR) + ":" + std::getenv("PATH")}});
    os::SpawnOptions options;
    options.out = os::OutputTarget::null();
    options.err = os::OutputTarget::inherit();
    options.env = &env;
    options.workDir = home->path();
    auto bot = os::spawnProcess({CORVANE_BIN}, options);
    if (!bot) {
      state.SkipWithError(bot.error().message.c_str());
      return;
    }
    const pid_t pid = bot->child.pid();
    // Start-up is over once the advertisement is there; then let it settle for a moment.
    for (int i = 0; i < 500; ++i) {
      auto r = os::runProcess({sim, "sim", "adverts"}, "", 10s);
      if (r && r->stdoutText.find("Corvane") != std::string::npos) break;
      std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(1s);
    // Rss counts the pages of shared libraries it touched; Pss shares them out among the
    // processes that map them, and Pss_Anon is the bot's own heap and stacks.
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    double rssKb = 0, pssKb = 0, anonKb = 0;
    for (std::string key; rollup >> key;) {
      if (key == "Rss:") rollup >> rssKb;
      if (key == "Pss:") rollup >> pssKb;
      if (key == "Pss_Anon:") rollup >> anonKb;
    }
    bot->child.terminate(10s);
    state.counters["rss_kb"] = rssKb;
    state.counters["pss_kb"] = pssKb;
    state.counters["anon_kb"] = anonKb;
  }
}
BENCHMARK(BM_IdleBotResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
