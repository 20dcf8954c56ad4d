// tesla-sim: a local stand-in for Tesla's sign-in service and owner API (see README.md).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "sim/tesla/options.h"
#include "sim/tesla/scenario.h"
#include "sim/tesla/simulator.h"

namespace {

base::Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::fail("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Written aside and renamed, so a reader never sees half a number.
base::Result<> writePortFile(const std::string& path, int port) {
  std::string temp = path + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(temp, std::ios::trunc);
    out << port << '\n';
    if (!out.flush()) return base::fail("cannot write " + temp);
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) return base::fail("cannot write " + path + ": " + ec.message());
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  auto options = sim::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::cerr << "tesla-sim: " << options.error().message << '\n' << sim::kUsage << '\n';
    return 2;
  }
  auto text = readFile(options->scenario);
  if (!text) {
    std::cerr << "tesla-sim: " << text.error().message << '\n';
    return 2;
  }
  auto world = sim::parseScenario(*text, sim::Clock::now());
  if (!world) {
    std::cerr << "tesla-sim: " << options->scenario << ": " << world.error().message << '\n';
    return 2;
  }

  // Signals are taken by one waiting thread, so stopping runs outside any signal handler. The
  // mask is set before any thread starts, and the server's workers inherit it.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  sim::Simulator simulator(std::move(*world));
  simulator.setRoundTrip(options->rttMs);
  if (auto r = simulator.openRequestsLog(options->requestsLog); !r) {
    std::cerr << "tesla-sim: " << r.error().message << '\n';
    return 2;
  }
  auto port = simulator.bind(options->host, options->port);
  if (!port) {
    std::cerr << "tesla-sim: " << port.error().message << '\n';
    return 1;
  }
  // The line first: whoever sees the port file may read it at once.
  std::string shownHost =
      options->host.find(':') != std::string::npos ? "[" + options->host + "]" : options->host;
  std::cout << "listening on http://" << shownHost << ":" << *port << '\n';
  for (const auto& [name, url] : simulator.regionUrls()) {
    std::cout << "region " << name << " listening on " << url << '\n';
  }
  std::cout << std::flush;
  if (!options->portFile.empty()) {
    if (auto r = writePortFile(options->portFile, *port); !r) {
      std::cerr << "tesla-sim: " << r.error().message << '\n';
      return 1;
    }
  }

  std::atomic<bool> done{false};
  std::thread waiter([&] {
    timespec tick{0, 50'000'000};
    bool stopping = false;
    while (!done.load()) {
      if (!stopping) stopping = sigtimedwait(&stopSignals, nullptr, &tick) > 0;
      if (stopping) {
        // Repeated until the server has ended: a stop that comes before it runs is lost.
        simulator.stop();
        nanosleep(&tick, nullptr);
      }
    }
  });
  bool ok = simulator.run();
  done.store(true);
  waiter.join();
  return ok ? 0 : 1;
}
