#pragma once
// The simulator's command line.
#include <string>
#include <vector>

#include "base/result.h"

namespace sim {

struct Options {
  std::string scenario;
  std::string host = "127.0.0.1";
  int port = 0;
  std::string portFile;
  std::string requestsLog;
  // When set: serve HTTPS with a certificate made at start, written (PEM) to this path.
  std::string tlsCaOut;
  int rttMs = 0;  // each reply delayed so long, a new connection's first by 3 times as long
};

inline constexpr const char* kUsage =
    "usage: tesla-sim --scenario FILE [--port N] [--host 127.0.0.1] [--port-file PATH] "
    "[--requests-log FILE] [--tls-ca-out PATH] [--rtt-ms N]";

base::Result<Options> parseOptions(const std::vector<std::string>& args);

}  // namespace sim
