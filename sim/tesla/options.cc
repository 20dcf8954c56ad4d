/*
 * Turns the argument list into Options, walking it in flag and value pairs over the struct's
 * defaults. The first bad pair ends the parse with an error, and the scenario and host are checked
 * after the loop, so flags may come in any order and a repeated one keeps its last value.
 */
#include "sim/tesla/options.h"

#include <charconv>

#include "base/loopback.h"

namespace sim {

base::Result<Options> parseOptions(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Checked before the name is known, so a lone unknown flag is reported as missing its value.
    if (i + 1 >= args.size()) return base::fail("missing value after " + a);
    const std::string& v = args[++i];
    if (a == "--scenario") {
      o.scenario = v;
    } else if (a == "--host") {
      o.host = v;
    } else if (a == "--port-file") {
      o.portFile = v;
    } else if (a == "--requests-log") {
      o.requestsLog = v;
    } else if (a == "--tls-ca-out") {
      if (v.empty()) return base::fail("--tls-ca-out needs a path");
      o.tlsCaOut = v;
    } else if (a == "--rtt-ms") {
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), o.rttMs);
      if (ec != std::errc() || end != v.data() + v.size() || o.rttMs < 0 || o.rttMs > 60'000) {
        return base::fail("bad round trip: " + v);
      }
    } else if (a == "--port") {
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), o.port);
      // The end check rejects trailing text: "80x" parses as 80 but stops at the x. Port 0 passes.
      if (ec != std::errc() || end != v.data() + v.size() || o.port < 0 || o.port > 65535) {
        return base::fail("bad port: " + v);
      }
    } else {
      return base::fail("unknown option: " + a);
    }
  }
  if (o.scenario.empty()) return base::fail("--scenario is required");
  // Every 127.x.y.z address is loopback; nothing else may be listened on.
  if (!base::isLoopbackHost(o.host)) {
    return base::fail("the simulator listens on loopback addresses only");
  }
  return o;
}

}  // namespace sim
