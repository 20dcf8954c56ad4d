#pragma once
// Requests through `keybase <area> api`, on kept processes. The program reads one request after
// another on its standard input and answers each on one line, so a process is kept and reused
// instead of paying the program's start (and its connection to the service) on every request.
// A request never waits for another: while the kept processes are busy, a new one is started.
// A process that ends or hangs is dropped and only the request in flight fails. A program that
// ends after one answer gets one process per request for the rest of the run.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "os/kept_process.h"

namespace keybase {

// A turn among the `keybase` processes allowed to work on a request at once; waits for one when
// all are taken. The wait happens before the request is written, so it does not count against
// its time limit. One count for the whole process, as the machine's processes are one resource.
class RunTurn {
 public:
  static constexpr std::size_t kMaxTurns = 32;
  RunTurn();
  ~RunTurn();
  RunTurn(const RunTurn&) = delete;
  RunTurn& operator=(const RunTurn&) = delete;
};

class ApiRunner {
 public:
  // Idle processes kept for the next requests; more run at once while requests overlap, and
  // those beyond this many are ended after their answer.
  static constexpr std::size_t kKeptProcesses = 4;

  ApiRunner(std::vector<std::string> argv, std::chrono::milliseconds timeout);
  ApiRunner(const ApiRunner&) = delete;
  ApiRunner& operator=(const ApiRunner&) = delete;
  ~ApiRunner();

  // One request (a JSON value, no line feed); the reply's "result" as readReply gives it.
  [[nodiscard]] base::Result<nlohmann::json> call(
      std::string_view request, std::initializer_list<std::int64_t> successCodes = {});

  // False once the program was found to end after one answer.
  bool keeping() const { return !perRequest_.load(); }

 private:
  std::optional<os::KeptProcess> takeIdle();
  void putBack(os::KeptProcess process);
  void fallBack();
  // The request in a run of its own: written, input closed, the whole output read.
  [[nodiscard]] base::Result<nlohmann::json> callOnce(
      std::string_view request, std::initializer_list<std::int64_t> successCodes) const;

  const std::vector<std::string> argv_;
  const std::string label_;
  const std::chrono::milliseconds timeout_;
  std::atomic<bool> perRequest_{false};
  std::mutex mutex_;                   // guards idle_
  std::vector<os::KeptProcess> idle_;  // the most recently used last
};

}  // namespace keybase
