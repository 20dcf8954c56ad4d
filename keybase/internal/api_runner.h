#pragma once
// Requests through `keybase <area> api`, on kept processes. The program reads one request after
// another on its standard input and answers each on one line, so a process is kept and reused
// instead of paying the program's start (and its connection to the service) on every request.
// A request never waits for another: while the kept processes are busy, a new one is started.
// A process that ends or hangs is dropped and only the request in flight fails. A program that
// ends after one answer gets one process per request for the rest of the run.
//
// Each request is numbered with a JSON-RPC id, which the program copies into its reply: a line
// without it answers some other request (a stray line, say), and taken as this one's it would
// shift every later reply on that process by one. Such a reply fails its request alone, and the
// process that gave it is dropped.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "os/kept_process.h"
#include "os/process.h"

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

  // Whether a reply's "result" is the one asked for, by what it echoes of the request; false
  // makes it a reply to another request.
  using ResultCheck = std::function<bool(const nlohmann::json& result)>;

  // A reply longer than `maxReply` bytes (its line on a kept process, the whole output of a run
  // of its own) is refused as it is read, and its process dropped with the rest unread.
  ApiRunner(std::vector<std::string> argv, std::chrono::milliseconds timeout,
            std::size_t maxReply = os::kMaxProcessOutput);
  ApiRunner(const ApiRunner&) = delete;
  ApiRunner& operator=(const ApiRunner&) = delete;
  ~ApiRunner();

  // One request (a JSON object without an id, no line feed); the reply's "result" as readReply
  // gives it, once the reply is found to be this request's: it copies the request's id, and
  // `matches` (when given) accepts its result.
  [[nodiscard]] base::Result<nlohmann::json> call(
      std::string_view request, std::initializer_list<std::int64_t> successCodes = {},
      const ResultCheck& matches = {});

  // False once the program was found to end after one answer.
  bool keeping() const { return !perRequest_.load(); }

 private:
  // What a reply came to, and whether it answered another request than the one it was read for.
  struct Reading {
    base::Result<nlohmann::json> result;
    bool otherRequest = false;
  };
  // Reads `reply` (parsed from `run`'s output) as the answer to request `id`.
  Reading readFor(std::int64_t id, nlohmann::json reply, const os::ProcessResult& run,
                  std::initializer_list<std::int64_t> successCodes,
                  const ResultCheck& matches) const;
  // The same, with the reply parsed from `run`'s output (by parseReply).
  Reading readFor(std::int64_t id, const os::ProcessResult& run,
                  std::initializer_list<std::int64_t> successCodes,
                  const ResultCheck& matches) const;

  std::optional<os::KeptProcess> takeIdle();
  void putBack(os::KeptProcess process);
  void fallBack();
  // The numbered request in a run of its own: written, input closed, the whole output read.
  [[nodiscard]] base::Result<nlohmann::json> callOnce(
      std::int64_t id, std::string_view request, std::initializer_list<std::int64_t> successCodes,
      const ResultCheck& matches) const;

  const std::vector<std::string> argv_;
  const std::string label_;
  const std::chrono::milliseconds timeout_;
  const std::size_t maxReply_;
  std::atomic<std::int64_t> lastId_{0};  // ids count from 1: the program leaves out an id of 0
  std::atomic<bool> perRequest_{false};
  std::mutex mutex_;                   // guards idle_
  std::vector<os::KeptProcess> idle_;  // the most recently used last
};

}  // namespace keybase
