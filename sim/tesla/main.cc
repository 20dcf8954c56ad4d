// tesla-sim: a local stand-in for Tesla's sign-in service and owner API (see README.md).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "sim/tesla/options.h"
#include "sim/tesla/scenario.h"
#include "sim/tesla/simulator.h"
#include "sim/tesla/tls.h"

#if defined(__SANITIZE_THREAD__)
// cpp-httplib comes from Debian as a shared library built without ThreadSanitizer, so TSan sees
// its lazily built statics and its workers' hand-offs without the synchronisation around them and
// reports races that are not there. The simulator's own code stays checked.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libcpp-httplib.so\n";
}
#endif

namespace {

base::Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::fail("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Written aside and renamed, so a reader never sees half a file.
base::Result<> writeFileAtomically(const std::string& path, const std::string& text) {
  std::string temp = path + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(temp, std::ios::trunc | std::ios::binary);
    out << text;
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

  // HTTPS: a certificate for every address the simulator listens on, trusted by whoever reads
  // the CA file written below.
  std::optional<sim::TlsIdentity> tls;
  if (!options->tlsCaOut.empty()) {
    std::vector<std::string> hosts = {"localhost", "127.0.0.1", options->host};
    for (const sim::RegionAddress& r : world->regions) hosts.push_back(r.host);
    auto made = sim::makeTlsIdentity(hosts);
    if (!made) {
      std::cerr << "tesla-sim: " << made.error().message << '\n';
      return 1;
    }
    tls = std::move(*made);
  }

  sim::Simulator simulator(std::move(*world), tls ? &*tls : nullptr);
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
  std::cout << "listening on " << (tls ? "https" : "http") << "://" << shownHost << ":" << *port
            << '\n';
  for (const auto& [name, url] : simulator.regionUrls()) {
    std::cout << "region " << name << " listening on " << url << '\n';
  }
  std::cout << std::flush;
  // The CA file before the port file: whoever sees the port may connect at once.
  if (tls) {
    if (auto r = writeFileAtomically(options->tlsCaOut, tls->certificatePem()); !r) {
      std::cerr << "tesla-sim: " << r.error().message << '\n';
      return 1;
    }
  }
  if (!options->portFile.empty()) {
    if (auto r = writeFileAtomically(options->portFile, std::to_string(*port) + "\n"); !r) {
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
