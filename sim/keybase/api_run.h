#pragma once
// The machinery `chat api` and `kvstore api` share: input from -m, -i or standard input (read as
// it arrives, so a long-lived process answers each request at once), the request envelope, one
// reply line per request, and the two kinds of failure: a JSON error reply (later requests go
// on) or "▶ ERROR <message>" on stderr with exit status 2 (later requests are not read).
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/keybase/go_json.h"

namespace sim {

// An envelope or validation error: ends the run.
struct Fatal {
  std::string message;
  int exitStatus = 2;
};

template <class T>
using Outcome = std::expected<T, Fatal>;

inline std::unexpected<Fatal> fatal(std::string message, int exitStatus = 2) {
  return std::unexpected(Fatal{std::move(message), exitStatus});
}

// One request, decoded like the real program's Call struct.
struct Call {
  std::string jsonrpc;
  std::int64_t id = 0;
  std::string method;
  std::int64_t version = 0;
  std::optional<Json> options;  // nullopt when the request has no "options" at all
};

Json resultReply(Json result);
Json errorReply(std::int64_t code, std::string message);

// Returns the reply object ({"result":…} or {"error":…}) or a Fatal.
using CallHandler = std::function<Outcome<Json>(const Call&)>;

// Runs an api command; `args` are the words after "api". Returns the exit status.
int runApi(const std::vector<std::string>& args, const CallHandler& handler);

// "▶ ERROR <message>" on stderr, as the real program's main prints a failed command.
void printError(std::string_view message);

}  // namespace sim
