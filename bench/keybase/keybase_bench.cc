// The cost of one `keybase` operation through ChatClient, beside a bare posix_spawn + wait of the
// same simulator binary with the same arguments and input: the difference is the client's own
// overhead (JSON request and reply, the poll loop, the time limit, the pidfd). The figure to read
// is overhead_pct of BM_InterleavedWithBareSpawn/client:1 (target: under 10); the separate runs
// above it drift with the machine's load.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "keybase/chat_client.h"
#include "keybase/internal/api_requests.h"
#include "keybase/internal/notification.h"
#include "os/process.h"
#include "os/temp_dir.h"
#include "os/unique_fd.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

const std::string kTeam = "acme";
const std::string kNameSpace = "corvane";
const std::string kEntryKey = "authtok";

void mustRun(const std::vector<std::string>& argv) {
  auto r = os::runProcess(argv, {}, 30s);
  if (!r || !r->status.success()) {
    std::fprintf(stderr, "setup failed: %s\n",
                 r ? r->stderrText.c_str() : r.error().message.c_str());
    std::exit(1);
  }
}

void BM_ClientKvGet(benchmark::State& state) {
  const keybase::ChatClient client;
  for (auto _ : state) {
    auto entry = client.kvGet(kTeam, kNameSpace, kEntryKey);
    if (!entry || entry->EntryValue.empty()) state.SkipWithError("kvGet failed");
    benchmark::DoNotOptimize(entry);
  }
}

// The runner alone: the same run without the client's JSON work.
void BM_RunProcessKvGet(benchmark::State& state) {
  const std::string request = keybase::requests::kvGet(kTeam, kNameSpace, kEntryKey);
  for (auto _ : state) {
    auto r = os::runProcess({"keybase", "kvstore", "api"}, request, 30s);
    if (!r || !r->status.success()) state.SkipWithError("run failed");
    benchmark::DoNotOptimize(r);
  }
}

// The least a caller can do: spawn, write the request into a pipe, read the reply, wait. This is
// the floor the runner is measured against, so it stays a bare posix_spawn on purpose: no poll
// loop, no time limit, no pidfd, no signal set-up.
bool bareSpawn(const std::string& request) {
  char arg0[] = "keybase", arg1[] = "kvstore", arg2[] = "api";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return false;
  os::UniqueFd inRead(in[0]), inWrite(in[1]);
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  os::UniqueFd outRead(out[0]), outWrite(out[1]);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inRead.get(), 0);
  posix_spawn_file_actions_adddup2(&fa, outWrite.get(), 1);
  pid_t pid;
  const int rc = ::posix_spawnp(&pid, "keybase", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  inRead.reset();
  outWrite.reset();
  if (rc == 0) {
    // The request is far smaller than a pipe's buffer, so one write never blocks.
    benchmark::DoNotOptimize(::write(inWrite.get(), request.data(), request.size()));
  }
  inWrite.reset();
  std::string reply;
  char buffer[4096];
  for (ssize_t n; rc == 0 && (n = ::read(outRead.get(), buffer, sizeof buffer)) > 0;)
    reply.append(buffer, static_cast<std::size_t>(n));
  int status = 0;
  if (rc == 0) ::waitpid(pid, &status, 0);
  return rc == 0 && reply.find("entryValue") != std::string::npos;
}

void BM_BareSpawnKvGet(benchmark::State& state) {
  const std::string request = keybase::requests::kvGet(kTeam, kNameSpace, kEntryKey);
  for (auto _ : state)
    if (!bareSpawn(request)) state.SkipWithError("bare spawn failed");
}

// The bare spawn and ours in turn, each timed on its own, so a change of machine load hits both
// alike. Argument 0 times the runner alone, 1 the whole client call. The counters are the mean
// of each and our overhead in percent of the bare spawn.
void BM_InterleavedWithBareSpawn(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const bool wholeClient = state.range(0) == 1;
  const keybase::ChatClient client;
  const std::string request = keybase::requests::kvGet(kTeam, kNameSpace, kEntryKey);
  Clock::duration bare{}, ours{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (!bareSpawn(request)) state.SkipWithError("bare spawn failed");
    const auto t1 = Clock::now();
    bool ok;
    if (wholeClient) {
      auto entry = client.kvGet(kTeam, kNameSpace, kEntryKey);
      ok = entry && !entry->EntryValue.empty();
    } else {
      auto r = os::runProcess({"keybase", "kvstore", "api"}, request, 30s);
      ok = r && r->status.success();
    }
    const auto t2 = Clock::now();
    if (!ok) state.SkipWithError("our run failed");
    bare += t1 - t0;
    ours += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  const double bareUs = std::chrono::duration<double, std::micro>(bare).count() / n;
  const double oursUs = std::chrono::duration<double, std::micro>(ours).count() / n;
  state.counters["bare_us"] = bareUs;
  state.counters["ours_us"] = oursUs;
  state.counters["overhead_pct"] = (oursUs / bareUs - 1) * 100;
}

void BM_ParseNotification(benchmark::State& state) {
  const std::string line =
      R"({"type":"chat","source":"remote","msg":{"id":171,"conversation_id":"00001bca4f13b0a7b81bfbc2acd7f8cf829bf53845ac87cdd8b62617d5aaa084","channel":{"name":"acme","members_type":"team","topic_type":"chat","topic_name":"general"},"sender":{"uid":"7c40f172bfde0622001b89f0775e7319","username":"alice","device_id":"c6d6a1d816910093e8554d95e982e118","device_name":"home thing"},"sent_at":1559598868,"sent_at_ms":1559598868611,"content":{"type":"text","text":{"body":"!honk","payments":null,"userMentions":null,"teamMentions":null,"emojis":null}},"prev":null,"unread":false,"channel_mention":"none"},"pagination":{"next":"ccab","previous":"ccab","num":1,"last":false}})";
  for (auto _ : state) benchmark::DoNotOptimize(keybase::parseNotification(line));
}

BENCHMARK(BM_BareSpawnKvGet)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RunProcessKvGet)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ClientKvGet)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_InterleavedWithBareSpawn)
    ->ArgName("client")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->MinTime(4.0);
BENCHMARK(BM_ParseNotification);

}  // namespace

int main(int argc, char** argv) {
  // A private simulator home, its folder first on PATH, an entry to read.
  const auto home = os::TempDir::make("corvane-kb-bench-");
  if (!home) {
    std::fprintf(stderr, "%s\n", home.error().message.c_str());
    return 1;
  }
  const std::string simDir = std::filesystem::path(KEYBASE_SIM).parent_path().string();
  const char* path = std::getenv("PATH");
  ::setenv("PATH", (simDir + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  ::setenv("KEYBASE_SIM_HOME", home->path().c_str(), 1);
  mustRun({"keybase", "sim", "init", "--user", "corvanebot"});
  mustRun({"keybase", "sim", "kv", "put", kTeam, kNameSpace, kEntryKey, R"({"access_token":"x"})"});

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
