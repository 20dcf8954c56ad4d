#pragma once
// The machinery `chat api` and `kvstore api` share: input from -m, -i or standard input (read as
// it arrives, so a long-lived process answers each request at once), the request envelope, one
// reply line per request, and the kinds of failure: a JSON error reply (later requests go on), a
// request error (today a JSON error reply too; older clients printed "▶ ERROR <message>" on
// stderr and exited 2), an envelope that does not decode (one JSON error reply, and nothing after
// it is read), or a forced exit.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/keybase/go_json.h"

namespace sim {

// A failure the reply line alone does not describe.
struct Fatal {
  enum class Kind {
    Request,   // validation or method error
    Envelope,  // the request does not decode
    Exit,      // the run ends with "▶ ERROR" whatever the client's age (a lost service, a fault)
  };
  std::string message;
  int exitStatus = 2;
  Kind kind = Kind::Request;
};

template <class T>
using Outcome = std::expected<T, Fatal>;

inline std::unexpected<Fatal> fatal(std::string message, int exitStatus = 2) {
  return std::unexpected(Fatal{std::move(message), exitStatus, Fatal::Kind::Request});
}

inline std::unexpected<Fatal> fatalExit(std::string message, int exitStatus = 2) {
  return std::unexpected(Fatal{std::move(message), exitStatus, Fatal::Kind::Exit});
}

// How request and envelope errors come out.
enum class ErrorStyle {
  Json,  // clients since 2020-02
  Exit,  // older clients
};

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
int runApi(const std::vector<std::string>& args, const CallHandler& handler, ErrorStyle style);

// "▶ ERROR <message>" on stderr, as the real program's main prints a failed command.
void printError(std::string_view message);

}  // namespace sim
