#pragma once
// The small, often rewritten part of the simulator's state (state.json): the local account, the
// conversations with their last message id, counters and the injected faults. Messages and the
// outbox live in append-only line files, so a run never loads more than it needs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sim/keybase/api_run.h"
#include "sim/keybase/channel.h"
#include "sim/keybase/go_json.h"
#include "sim/keybase/home.h"

namespace sim {

struct Account {
  std::string username;
  std::string device;
  bool loggedIn = false;
};

struct Conversation {
  std::string id;
  Channel channel;           // canonical
  std::uint64_t lastId = 0;  // message ids count from 1 per conversation
  std::int64_t activeAtMs = 0;
};

// An injected failure of one operation (see the README's `sim fault add`).
struct Fault {
  std::string op;
  std::string team;  // empty: every team
  std::optional<std::int64_t> code;
  std::optional<std::string> message;
  double hangSeconds = 0;
  std::optional<int> exitStatus;
  std::int64_t times = -1;  // firings left; -1 until cleared
};

struct State {
  Account account;
  std::vector<Conversation> conversations;
  std::uint64_t outboxSeq = 0;
  std::uint64_t listenCursor = 0;  // bytes of messages.jsonl already delivered to a listener
  // Clients before 2020-02 ended on a request error ("▶ ERROR", exit 2); today's answer it as
  // JSON and read on.
  bool exitOnErrors = false;
  // The service relays only live notifications; replay hands messages posted while no listener
  // ran to the next one, for tests that want no restart gap.
  bool replay = false;
  std::uint64_t listenersStarted = 0;  // listeners that have begun relaying
  // How long every run of the program (control commands aside) takes to start, as the real one
  // pays for starting a large program and reaching its service: 0 on loopback speed.
  std::int64_t startupMs = 0;
  std::vector<Fault> faults;

  Conversation* findConversation(std::string_view id);
  // The conversation of a canonical channel, created when it has none yet.
  Conversation& conversationFor(const Channel& canonical);
};

// Fails with a hint when `keybase sim init` has not run in this folder.
base::Result<State> loadState(const Home& home);
base::Result<> saveState(const Home& home, const State& state);

Json faultJson(const Fault& fault);

// How `chat api` and `kvstore api` report request errors in this state folder (today's clients'
// way when the state cannot be read).
ErrorStyle errorStyleOf(const Home& home);

// Sleeps for the state folder's start-up delay, if any.
void payStartup(const Home& home);

// Notes one decoded request of `chat api` or `kvstore api` in requests.jsonl: its area, method
// and the pid of the run that served it, so that tests see how requests spread over processes.
void recordRequest(const Home& home, std::string_view area, std::string_view method);

// Runs `chat api` or `kvstore api` (`area`) in this state folder: each request noted, then
// answered by `handler`, request errors in the folder's style.
int runApiIn(const Home& home, std::string_view area, const std::vector<std::string>& args,
             const CallHandler& handler);

// The same with a fresh `Api` for the state folder answering each request with handle(call).
template <class Api>
int runApiIn(const Home& home, std::string_view area, const std::vector<std::string>& args) {
  Api api(home);
  return runApiIn(home, area, args, [&](const Call& call) { return api.handle(call); });
}

}  // namespace sim
