#pragma once
// Messages as the chat service records them. Each message is kept in messages.jsonl as the very
// line `chat api-listen` prints for it, so the listener copies lines and never rebuilds them.
// The outbox (outbox.jsonl) records what the signed-in user did, for tests and the demo.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sim/keybase/go_json.h"
#include "sim/keybase/home.h"
#include "sim/keybase/state.h"

namespace sim {

struct Sender {
  std::string username;
  std::string device;
};

std::int64_t nowMs();

// The "content" object of each message type.
Json textContent(std::string_view body);
Json reactionContent(std::uint64_t target, std::string_view reaction);
Json deleteContent(std::uint64_t target);
Json editContent(std::uint64_t target, std::string_view body);
// Any type by name, for `sim post --type`: types with a text-like payload take `text`, those
// that point at another message take `target`; unknown types get a bare {"type": TYPE}.
Json contentOfType(std::string_view type, std::string_view text, std::uint64_t target);

// Gives the message the conversation's next id and appends its notification line. The caller
// holds the HomeLock and saves the state afterwards. lifetimeMs > 0 makes it exploding.
base::Result<std::uint64_t> postMessage(const Home& home, Conversation& conversation,
                                        const Sender& sender, Json content,
                                        std::int64_t lifetimeMs);

// Appends {"seq": next, ...fields} to the outbox; the caller holds the lock and saves the state.
base::Result<std::uint64_t> appendOutbox(const Home& home, State& state, const Json& fields);

}  // namespace sim
