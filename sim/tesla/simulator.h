#pragma once
// The simulator's server: one loopback port for the sign-in service, the owner API and /sim/,
// and one more for each region the scenario gives an address of its own (its sign-in service).
#include <httplib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "sim/tesla/exchange.h"
#include "sim/tesla/faults.h"
#include "sim/tesla/recorder.h"
#include "sim/tesla/sign_in.h"
#include "sim/tesla/tls.h"
#include "sim/tesla/world.h"

namespace sim {

class Simulator {
 public:
  // With `tls`, every address serves HTTPS with that identity.
  explicit Simulator(World world, const TlsIdentity* tls = nullptr);
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  base::Result<> openRequestsLog(const std::string& path);
  // A model of the network: every reply outside /sim/ waits `ms`, and the first on a new
  // connection twice as long again (TCP and TLS set-up). Before run().
  void setRoundTrip(std::int64_t ms) { rttMs_ = ms; }
  // Binds to `host` (0 = any free port), and each region with an address of its own to that
  // address; returns the main port.
  base::Result<int> bind(const std::string& host, int port);
  // Each region's name and http(s)://HOST:PORT, once bound.
  std::vector<std::pair<std::string, std::string>> regionUrls();
  // Serves until stop(); false when the server failed.
  bool run();
  // Safe from any thread; also ends the delays of pending faults at once.
  void stop();

 private:
  // `region` is empty on the main address.
  void handle(const httplib::Request& req, httplib::Response& res, const std::string& region);
  void route(Exchange& x, const std::string& hostRegion);  // with mutex_ held
  void configure(httplib::Server& server, const std::string& region, int* listenSocket);
  // Waits, unless the simulator stops first.
  void pause(std::int64_t ms);

  std::mutex mutex_;  // guards everything below, and stopping_
  World world_;
  Recorder recorder_;
  FaultList faults_;
  SignIn signIn_;
  bool stopping_ = false;
  std::int64_t rttMs_ = 0;
  std::set<std::pair<std::string, int>> connections_;  // client addresses seen, for the model
  std::condition_variable stopCv_;

  std::string scheme_ = "http";
  int port_ = 0;
  int listenSocket_ = -1;  // the bound socket, to widen its backlog
  std::unique_ptr<httplib::Server> server_;
  struct RegionServer {
    std::string name;
    int listenSocket = -1;
    std::unique_ptr<httplib::Server> server;
  };
  std::vector<std::unique_ptr<RegionServer>> regionServers_;
};

}  // namespace sim
