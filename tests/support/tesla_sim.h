#pragma once
// The Tesla simulator on a free loopback port, in a folder of its own that holds the port file and
// its two outputs.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child.h"
#include "temp_dir.h"

namespace harness {

using Json = nlohmann::json;

// A scenario given as its JSON text rather than as a file.
struct ScenarioText {
  std::string json;
};

// Stopped (SIGTERM, SIGKILL after 10 s) and its folder removed when it goes. Throws
// std::runtime_error when it does not start.
class TeslaSim {
 public:
  // `extraArgs` go after the scenario and port options. With "--tls-ca-out PATH" among them it
  // serves HTTPS, and its address and control requests say so; a PATH without a slash names a
  // file in the simulator's own folder. `program` is another build of the simulator; empty for
  // this build's.
  explicit TeslaSim(const std::string& scenarioPath, const std::vector<std::string>& extraArgs = {},
                    const std::string& program = {});
  // The text is written to scenario.json in the simulator's folder.
  explicit TeslaSim(const ScenarioText& scenario, const std::vector<std::string>& extraArgs = {});
  ~TeslaSim();
  TeslaSim(const TeslaSim&) = delete;
  TeslaSim& operator=(const TeslaSim&) = delete;
  const std::string& url() const { return url_; }
  const std::string& caFile() const { return caFile_; }  // empty for plain http
  int port() const { return port_; }
  const std::string& dir() const { return dir_.path; }
  std::string stdoutText() const;
  std::string stderrText() const;
  // Ends it as above and gives how it ended.
  os::ExitStatus stop();
  Json get(const std::string& path) const;
  Json post(const std::string& path, const Json& body) const;
  // The requests it has recorded, all of them or those after the one numbered `since` (its
  // "seq").
  std::vector<Json> requests(std::int64_t since = 0) const;
  std::int64_t lastSeq() const;  // the "seq" of the last request recorded, 0 before any

 private:
  void start(const std::string& program, const std::string& scenarioPath,
             const std::vector<std::string>& extraArgs);

  TempDir dir_;
  std::unique_ptr<Child> child_;
  int port_ = 0;
  std::string url_;
  std::string caFile_;
  bool stopped_ = false;  // by stop(), not on its own
};

}  // namespace harness
