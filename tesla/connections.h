#pragma once
// What the Tesla clients of one process keep between commands: HTTP handles with their open
// connections, one DNS cache and one TLS session cache across them, and the system's CA
// certificates parsed once. A command's client borrows a handle for each request and gives it
// back reset; nothing of a request's authorisation stays with it (the bearer token travels in the
// request's own headers, and a borrowed handle has no cookie engine), so one team's request never
// carries another's token or cookies.
//
// Made once by whoever holds the bot's settings and handed to each client (Settings::connections);
// all of it is set up at the first request, so a process that never talks to Tesla pays nothing.
#include <memory>

namespace tesla {

class Connections {
 public:
  Connections();
  ~Connections();
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  // How many idle handles are kept for the next requests; more are closed when given back.
  static constexpr int kMaxIdleHandles = 8;

  // For the transport (tesla/internal/connections.h); opaque elsewhere.
  struct State;
  [[nodiscard]] State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tesla
