#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace harness {

namespace {

// A child that exits before reading its input must fail the write, not end the test.
const bool kIgnoreSigpipe = (signal(SIGPIPE, SIG_IGN), true);

std::vector<char*> cArgs(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

std::string simPath() {
  return KEYBASE_SIM_DIR;
}

// PATH with the simulators first, so that "keybase" is the simulated one.
std::string pathWithSims() {
  const char* p = std::getenv("PATH");
  return simPath() + ":" + (p ? p : "/usr/bin:/bin");
}

// Starts a long-running child with its output in files, in `cwd`, with extra environment.
int startChild(const std::vector<std::string>& argv, const std::string& cwd,
               const std::string& outFile, const std::map<std::string, std::string>& env) {
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    if (!env.count(key)) envStrings.push_back(kv);
  }
  for (const auto& [key, value] : env) envStrings.push_back(key + "=" + value);
  std::vector<char*> envp = cArgs(envStrings);
  std::vector<char*> args = cArgs(argv);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (devnull < 0 || out < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(devnull, 0);
    dup2(out, 1);
    dup2(out, 2);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  return pid;
}

std::optional<int> waitFor(int pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

void stopChild(int pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (!waitFor(pid, 3s)) {
    kill(pid, SIGKILL);
    waitFor(pid, 3s);
  }
}

}  // namespace

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

CommandResult run(const std::vector<std::string>& argv, const std::string& input) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::vector<char*> args = cArgs(argv);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  CommandResult result;
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    result.err = std::strerror(rc);
    return result;
  }
  // Feed stdin and drain both outputs together, so that neither side can block the other.
  std::size_t written = 0;
  int fdIn = in[1], fdOut = out[0], fdErr = err[0];
  if (input.empty()) {
    close(fdIn);
    fdIn = -1;
  }
  while (fdOut >= 0 || fdErr >= 0) {
    pollfd fds[3] = {{fdOut, POLLIN, 0}, {fdErr, POLLIN, 0}, {fdIn, POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buf[65536];
    int* ends[2] = {&fdOut, &fdErr};
    std::string* sinks[2] = {&result.out, &result.err};
    for (int i = 0; i < 2; ++i) {
      if (*ends[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(*ends[i], buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(*ends[i]);
        *ends[i] = -1;
      }
    }
    if (fdIn >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(fdIn, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EINTR) || written == input.size()) {
        close(fdIn);
        fdIn = -1;
      }
    }
  }
  if (fdOut >= 0) close(fdOut);
  if (fdErr >= 0) close(fdErr);
  if (fdIn >= 0) close(fdIn);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

long residentKiB(int pid) {
  std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

std::string fixture(const std::string& relative) {
  return readFile(std::string(CORVANE_FIXTURES_DIR) + "/" + relative);
}

// --- Keybase simulator ---

KeybaseSim::KeybaseSim(const std::string& user) {
  // Clients made inside the test process find the simulated program too.
  const char* path = std::getenv("PATH");
  if (!path || std::string(path).rfind(simPath() + ":", 0) != 0) {
    setenv("PATH", pathWithSims().c_str(), 1);
  }
  setenv("KEYBASE_SIM_HOME", dir_.path.c_str(), 1);
  sim({"init", "--user", user});
}

std::string KeybaseSim::sim(std::vector<std::string> args) const {
  args.insert(args.begin(), {simPath() + "/keybase", "sim"});
  setenv("KEYBASE_SIM_HOME", dir_.path.c_str(), 1);
  CommandResult r = run(args);
  EXPECT_EQ(r.status, 0) << "keybase sim " << args[2] << ": " << r.err;
  return r.out;
}

namespace {
std::vector<std::string> postArgs(const std::string& text, const Post& how) {
  std::vector<std::string> args = {"post", "--from", how.from};
  if (how.dm) {
    args.push_back("--dm");
  } else {
    args.insert(args.end(), {"--team", how.team, "--topic", how.topic});
  }
  if (how.ephemeral) args.push_back("--ephemeral");
  if (!how.type.empty()) args.insert(args.end(), {"--type", how.type});
  args.insert(args.end(), {"--", text});
  return args;
}

KeybaseSim::Posted postedFrom(const std::string& out) {
  Json j = Json::parse(out, nullptr, false);
  KeybaseSim::Posted p;
  if (j.is_object()) {
    p.id = j.value("id", std::uint64_t{0});
    p.conv = j.value("conversation_id", std::string());
  }
  return p;
}
}  // namespace

KeybaseSim::Posted KeybaseSim::post(const std::string& text, const Post& how) const {
  return postedFrom(sim(postArgs(text, how)));
}

std::vector<KeybaseSim::Posted> KeybaseSim::postMany(const std::vector<std::string>& texts,
                                                     const Post& how, int parallel) const {
  // The environment is set once here: the threads only read it.
  setenv("KEYBASE_SIM_HOME", dir_.path.c_str(), 1);
  std::vector<Posted> out(texts.size());
  std::vector<std::string> errors(texts.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next++) < texts.size();) {
      std::vector<std::string> args = postArgs(texts[i], how);
      args.insert(args.begin(), {simPath() + "/keybase", "sim"});
      CommandResult r = run(args);
      if (r.status != 0) errors[i] = r.err.empty() ? "exit " + std::to_string(r.status) : r.err;
      out[i] = postedFrom(r.out);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < std::max(parallel, 1); ++t) threads.emplace_back(work);
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(errors[i], "") << "keybase sim post: " << texts[i];
  }
  return out;
}

namespace {
std::vector<Json> jsonLines(const std::string& text) {
  std::vector<Json> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    Json j = Json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(std::move(j));
  }
  return out;
}
}  // namespace

std::vector<Json> KeybaseSim::outbox(const std::string& conv) const {
  std::vector<std::string> args = {"outbox"};
  if (!conv.empty()) args.insert(args.end(), {"--conv", conv});
  return jsonLines(sim(args));
}

std::vector<Json> KeybaseSim::waitOutbox(std::size_t count, const std::string& conv,
                                         std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::vector<Json> got = outbox(conv);
    if (got.size() >= count || std::chrono::steady_clock::now() > deadline) return got;
    std::this_thread::sleep_for(20ms);
  }
}

std::vector<std::string> KeybaseSim::sentBodies(const std::string& conv) const {
  std::vector<std::string> out;
  for (const Json& j : outbox(conv)) {
    if (j.value("method", "") == "send") out.push_back(j.value("body", ""));
  }
  return out;
}

Json KeybaseSim::adverts() const {
  return Json::parse(sim({"adverts"}), nullptr, false);
}

std::string KeybaseSim::kvGet(const std::string& team, const std::string& key,
                              const std::string& ns) const {
  Json j = Json::parse(sim({"kv", "get", team, ns, key}), nullptr, false);
  if (j.is_object() && j.contains("entryValue") && j["entryValue"].is_string()) {
    return j["entryValue"].get<std::string>();
  }
  return "";
}

void KeybaseSim::kvPut(const std::string& team, const std::string& key, const std::string& value,
                       const std::string& ns) const {
  sim({"kv", "put", team, ns, key, value});
}

void KeybaseSim::fault(std::vector<std::string> args) const {
  args.insert(args.begin(), {"fault", "add"});
  sim(args);
}

void KeybaseSim::clearFaults() const {
  sim({"fault", "clear"});
}

std::vector<Json> KeybaseSim::invocations() const {
  return jsonLines(sim({"invocations"}));
}

// --- Tesla simulator ---

TeslaSim::TeslaSim(const std::string& scenarioPath) {
  const std::string portFile = dir_.path + "/port";
  pid_ = startChild(
      {TESLA_SIM_BIN, "--scenario", scenarioPath, "--port", "0", "--port-file", portFile},
      dir_.path, dir_.path + "/tesla-sim.out", {});
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (readFile(portFile).empty()) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("tesla-sim did not start");
    std::this_thread::sleep_for(10ms);
  }
  std::string port = readFile(portFile);
  while (!port.empty() && (port.back() == '\n' || port.back() == ' ')) port.pop_back();
  url_ = "http://127.0.0.1:" + port;
}

TeslaSim::~TeslaSim() {
  stopChild(pid_);
}

Json TeslaSim::get(const std::string& path) const {
  CommandResult r = run({"curl", "-sS", url_ + path});
  return Json::parse(r.out, nullptr, false);
}

Json TeslaSim::post(const std::string& path, const Json& body) const {
  CommandResult r = run({"curl", "-sS", "-X", "POST", "-H", "Content-Type: application/json",
                         "--data-binary", "@-", url_ + path},
                        body.dump());
  return Json::parse(r.out, nullptr, false);
}

std::vector<Json> TeslaSim::requests() const {
  Json j = get("/sim/requests");
  std::vector<Json> out;
  if (j.is_array()) out.assign(j.begin(), j.end());
  return out;
}

// --- The bot ---

Bot::Bot(const KeybaseSim& keybase, const TeslaSim* tesla, std::map<std::string, std::string> env)
    : keybase_(keybase) {
  env.emplace("PATH", pathWithSims());
  env.emplace("KEYBASE_SIM_HOME", keybase.home());
  if (tesla) {
    env.emplace("CORVANE_TESLA_AUTH_URL", tesla->url());
    env.emplace("CORVANE_TESLA_API_URL", tesla->url());
  }
  env.emplace("TZ", "UTC");
  pid_ = startChild({CORVANE_BIN}, dir_.path, dir_.path + "/stdout.txt", env);
}

Bot::~Bot() {
  if (!exit_) stopChild(pid_);
}

std::optional<int> Bot::waitExit(std::chrono::milliseconds timeout) {
  if (!exit_) exit_ = waitFor(pid_, timeout);
  return exit_;
}

void Bot::waitReady() const {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!keybase_.adverts().is_object()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the bot did not advertise its commands; output:\n" << output();
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
}

std::string Bot::output() const {
  return readFile(dir_.path + "/stdout.txt");
}
std::string Bot::logFile() const {
  return readFile(dir_.path + "/corvane.log");
}

}  // namespace harness
