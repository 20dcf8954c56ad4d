#include "tesla_sim.h"

#include <cstdio>
#include <stdexcept>
#include <thread>

#include "files.h"

namespace harness {

namespace {

// The simulator may take its time to start on a loaded machine running many tests.
constexpr auto kStartLimit = 30s;
constexpr auto kStopGrace = 10s;

}  // namespace

TeslaSim::TeslaSim(const std::string& scenarioPath, const std::vector<std::string>& extraArgs,
                   const std::string& program)
    : dir_("tesla-sim-") {
  start(program.empty() ? TESLA_SIM_BIN : program, scenarioPath, extraArgs);
}

TeslaSim::TeslaSim(const ScenarioText& scenario, const std::vector<std::string>& extraArgs)
    : dir_("tesla-sim-") {
  writeFile(dir_.path + "/scenario.json", scenario.json);
  start(TESLA_SIM_BIN, dir_.path + "/scenario.json", extraArgs);
}

void TeslaSim::start(const std::string& program, const std::string& scenarioPath,
                     const std::vector<std::string>& extraArgs) {
  const std::string portFile = dir_.path + "/port";
  std::vector<std::string> argv = {program, "--scenario",  scenarioPath, "--port",
                                   "0",     "--port-file", portFile};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  for (std::size_t i = 7; i + 1 < argv.size(); ++i) {
    if (argv[i] != "--tls-ca-out") continue;
    // A bare file name is kept in the simulator's folder and goes away with it.
    if (argv[i + 1].find('/') == std::string::npos) argv[i + 1] = dir_.path + "/" + argv[i + 1];
    caFile_ = argv[i + 1];
  }
  child_ = std::make_unique<Child>(argv, dir_.path, dir_.path + "/stdout", dir_.path + "/stderr",
                                   nullptr, kStopGrace);
  // The simulator writes the file once it listens; until then it is missing or empty.
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  std::string port;
  while ((port = readFile(portFile)).empty() || port.back() != '\n') {
    if (auto ended = child_->ended()) {
      throw std::runtime_error("tesla-sim " + ended->describe() + ": " + stderrText());
    }
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("tesla-sim did not start: " + stderrText());
    }
    std::this_thread::sleep_for(5ms);
  }
  port_ = std::stoi(port);
  url_ = (caFile_.empty() ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(port_);
}

TeslaSim::~TeslaSim() {
  // A simulator that ended on its own (a crash, a sanitizer's report) explains the failures of
  // the test that used it; its folder goes away with it.
  if (auto ended = stopped_ ? std::nullopt : child_->ended()) {
    std::fprintf(stderr, "tesla-sim %s before the test stopped it: %s\n", ended->describe().c_str(),
                 stderrText().c_str());
  }
}

os::ExitStatus TeslaSim::stop() {
  stopped_ = true;
  return child_->stop();
}

std::string TeslaSim::stdoutText() const {
  return readFile(dir_.path + "/stdout");
}

std::string TeslaSim::stderrText() const {
  return readFile(dir_.path + "/stderr");
}

Json TeslaSim::get(const std::string& path) const {
  std::vector<std::string> argv = {"curl", "-sS", url_ + path};
  if (!caFile_.empty()) argv.insert(argv.begin() + 2, {"--cacert", caFile_});
  CommandResult r = run(argv);
  return Json::parse(r.out, nullptr, false);
}

Json TeslaSim::post(const std::string& path, const Json& body) const {
  std::vector<std::string> argv = {"curl",          "-sS", "-X",
                                   "POST",          "-H",  "Content-Type: application/json",
                                   "--data-binary", "@-",  url_ + path};
  if (!caFile_.empty()) argv.insert(argv.begin() + 2, {"--cacert", caFile_});
  CommandResult r = run(argv, body.dump());
  return Json::parse(r.out, nullptr, false);
}

std::vector<Json> TeslaSim::requests(std::int64_t since) const {
  Json j = get(since > 0 ? "/sim/requests?since=" + std::to_string(since) : "/sim/requests");
  std::vector<Json> out;
  if (j.is_array()) out.assign(j.begin(), j.end());
  return out;
}

std::int64_t TeslaSim::lastSeq() const {
  std::int64_t last = 0;
  for (const Json& r : requests()) {
    if (r.contains("seq") && r["seq"].is_number_integer()) last = r["seq"].get<std::int64_t>();
  }
  return last;
}

}  // namespace harness
