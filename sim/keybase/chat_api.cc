/*
 * Answers the requests of `keybase chat api` from files kept under a home directory. Each request
 * is decoded in the order and wording of the Go client, so a malformed one ends in a Fatal, while
 * a refusal by the pretended service is an ordinary JSON error reply. Methods that post read a
 * lock-free snapshot for the sign-in check and injected faults, then lock, reload, change and save
 * the state. Methods that look things up work from the snapshot alone. Command advertisements live
 * in a file of their own, outside the saved state, and messages are read back from a log with one
 * JSON value a line.
 */
#include "sim/keybase/chat_api.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <type_traits>

#include "sim/keybase/api_run.h"
#include "sim/keybase/channel.h"
#include "sim/keybase/faults.h"
#include "sim/keybase/go_duration.h"
#include "sim/keybase/messages.h"
#include "sim/keybase/state.h"

namespace sim {
namespace {

constexpr std::int64_t kSecondNs = 1000LL * 1000 * 1000;
// Inclusive bounds for an exploding message, in nanoseconds like the parsed duration: 30 seconds
// is 30,000,000,000 and 168 hours is 604,800 seconds, or 604,800,000,000,000. The LL in kSecondNs
// keeps these products in 64 bits.
constexpr std::int64_t kMinLifetimeNs = 30 * kSecondNs;
constexpr std::int64_t kMaxLifetimeNs = 168LL * 3600 * kSecondNs;

// Every method the real program knows; those the simulator does not implement answer a JSON
// error instead of the envelope error an unknown method gets.
constexpr std::string_view kKnownMethods =
    " list read get send edit reaction delete attach download setstatus mark searchinbox "
    "searchregexp newconv listconvsonname join leave addtochannel loadflip getunfurlsettings "
    "setunfurlsettings advertisecommands clearcommands listcommands pin unpin "
    "getresetconvmembers addresetconvmember getdeviceinfo listmembers emojiadd emojiaddalias "
    "emojiremove emojilist ";

bool isKnownMethod(std::string_view method) {
  // An empty name would match at index 0 and make `at - 1` wrap around, and a name with a space
  // could match across two entries, so both are refused before the search.
  if (method.empty() || method.find(' ') != std::string_view::npos) return false;
  for (std::size_t at = kKnownMethods.find(method); at != std::string_view::npos;
       at = kKnownMethods.find(method, at + 1)) {
    // A match counts only as a whole word: "emoji" is found inside "emojiadd" but the next
    // character is 'a', so the search moves on. Both index expressions stay in range because the
    // list starts and ends with a space and the method contains none. Keep those outer spaces when
    // adding a name.
    if (kKnownMethods[at - 1] == ' ' && kKnownMethods[at + method.size()] == ' ') return true;
  }
  return false;
}

std::unexpected<Fatal> invalidOptions(std::string_view method, std::string_view reason) {
  return fatal("invalid " + std::string(method) + " v1 options: " + std::string(reason));
}

// The options object of a method that needs one; Go leaves a struct zero for null.
Outcome<Json> requireOptions(const Call& call, std::string_view owner) {
  if (!call.options) return invalidOptions(call.method, "empty options");
  // With an empty object in place of null, the later field lookups find nothing, so null options
  // fail on the first required value and not on their type.
  if (call.options->is_null()) return Json::object();
  if (!call.options->is_object()) {
    return fatal("json: cannot unmarshal " + goTypeName(*call.options) +
                 " into Go value of type client." + std::string(owner));
  }
  return *call.options;
}

// Turns a base::Result into an Outcome, keeping just the error's message, so that decoding helpers
// can be passed straight up as a Fatal.
template <class T>
Outcome<T> lift(base::Result<T> value) {
  if (!value) return fatal(value.error().message);
  // A void result has no value to move out, so success is an empty Outcome.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*value);
  }
}

// The simulator's own files failing is the service going away: the run ends whatever the
// client's age.
template <class T>
Outcome<T> service(base::Result<T> value) {
  auto lifted = lift(std::move(value));
  if (!lifted) lifted.error().kind = Fatal::Kind::Exit;
  return lifted;
}

// Where a request points: a channel (valid when it has a name and a known members type) or a
// conversation id.
struct Target {
  Channel channel;
  // Stays false for a channel object that is present but has no name or an unknown members type;
  // such a request is treated as if it gave no channel.
  bool hasChannel = false;
  Json channelAsSent;  // the request's channel object, for the outbox
  // As sent, with its hex not yet checked; empty when the request gave none. resolve does the
  // checking.
  std::string conversationId;
};

// On success exactly one of hasChannel and a non-empty conversationId holds, which resolve and
// outboxChannel rely on to pick their branch. Type errors in any field are reported before the
// check that one, and not both, was given.
Outcome<Target> readTarget(const Json& options, std::string_view method, const std::string& owner) {
  Target target;
  if (const Json* channel = goField(options, "channel");
      channel != nullptr && !channel->is_null()) {
    if (!channel->is_object()) {
      return fatal("json: cannot unmarshal " + goTypeName(*channel) + " into Go struct field " +
                   owner + ".Channel of type client.ChatChannel");
    }
    std::string channelOwner = owner + ".Channel";
    auto name = lift(goString(*channel, "name", channelOwner));
    if (!name) return std::unexpected(name.error());
    auto membersType = lift(goString(*channel, "members_type", channelOwner));
    if (!membersType) return std::unexpected(membersType.error());
    auto topicType = lift(goString(*channel, "topic_type", channelOwner));
    if (!topicType) return std::unexpected(topicType.error());
    auto topicName = lift(goString(*channel, "topic_name", channelOwner));
    if (!topicName) return std::unexpected(topicName.error());
    // Decoded just so that a value of the wrong type is reported; the flag itself is not kept.
    if (auto isPublic = lift(goBool(*channel, "public", channelOwner)); !isPublic) {
      return std::unexpected(isPublic.error());
    }
    target.channel = Channel{*name, *membersType, *topicType, *topicName};
    target.channelAsSent = *channel;
    // An empty members type is accepted because canonicalChannel supplies the default. A name with
    // the members type "foo" leaves this false, so without a conversation_id the request fails
    // with "need channel or conversation_id".
    target.hasChannel =
        !name->empty() && (membersType->empty() || isValidMembersType(*membersType));
  }
  auto conversationId = lift(goString(options, "conversation_id", owner));
  if (!conversationId) return std::unexpected(conversationId.error());
  target.conversationId = *conversationId;
  if (!target.hasChannel && target.conversationId.empty()) {
    return invalidOptions(method, "need channel or conversation_id");
  }
  if (target.hasChannel && !target.conversationId.empty()) {
    return invalidOptions(method, "include channel or conversation_id, not both");
  }
  return target;
}

// The options of a method that acts on one conversation, and where they point.
struct Addressed {
  Json options;
  Target target;
};

Outcome<Addressed> readAddressed(const Call& call, std::string_view method,
                                 const std::string& owner) {
  auto options = requireOptions(call, owner);
  if (!options) return std::unexpected(options.error());
  auto target = readTarget(*options, method, owner);
  if (!target) return std::unexpected(target.error());
  // The target holds copies of what it took from the options, so moving the options out here
  // leaves nothing in it dangling.
  return Addressed{std::move(*options), std::move(*target)};
}

Outcome<std::string> readBody(const Json& options, const std::string& owner) {
  const Json* message = goField(options, "message");
  // A missing message counts as an empty body. send and react refuse that themselves, after the
  // remaining fields have been decoded, so a type error elsewhere is reported first.
  if (message == nullptr || message->is_null()) return std::string();
  if (!message->is_object()) {
    return fatal("json: cannot unmarshal " + goTypeName(*message) + " into Go struct field " +
                 owner + ".Message of type client.ChatMessage");
  }
  return lift(goString(*message, "body", owner + ".Message"));
}

Outcome<std::uint64_t> readMessageId(const Json& options, const std::string& owner) {
  auto id = lift(goInt(options, "message_id", owner));
  if (!id) return std::unexpected(id.error());
  // Ids are unsigned, so -5 must be stopped here, before the cast would turn it into a huge
  // number. Zero passes, and the callers refuse it in their own words.
  if (*id < 0) {
    return fatal("json: cannot unmarshal number " + std::to_string(*id) + " into Go struct field " +
                 owner + ".message_id of type chat1.MessageID");
  }
  return static_cast<std::uint64_t>(*id);
}

// encoding/hex's verdict on a conversation id, in its words.
std::optional<std::string> hexProblem(std::string_view id) {
  // The first bad character wins over an odd length: "abx" has three characters but is reported
  // for the 'x', as "U+0078 'x'".
  for (std::size_t i = 0; i < id.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(id[i]);
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (hex) continue;
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", c);
    std::string text = std::string("encoding/hex: invalid byte: ") + code;
    // Printable ASCII is also shown in quotes; a control character or a byte from 0x7f up gets its
    // code alone.
    if (c >= 0x20 && c < 0x7f) text += std::string(" '") + static_cast<char>(c) + "'";
    return text;
  }
  if (id.size() % 2 == 1) return std::string("encoding/hex: odd length hex string");
  return std::nullopt;
}

std::string lowerHex(std::string_view id) {
  std::string out(id);
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The conversation a target names. A channel without a conversation gets one when `create`.
// Failures are the service's: JSON error replies; a send words a bad id differently from the
// other methods.
std::expected<Conversation*, Json> resolve(State& state, const Target& target, bool create,
                                           bool forSend = false) {
  // The pointer returned points into `state`, so it must not be used after that state is gone. On
  // the channel path with `create` there is no failure, which send depends on.
  if (target.hasChannel) {
    Channel canonical = canonicalChannel(target.channel);
    if (create) return &state.conversationFor(canonical);
    // The id is computed from the canonical channel, so "Bob,Alice" and "alice,bob" of an implicit
    // team lead to the same conversation.
    Conversation* found = state.findConversation(conversationIdFor(canonical));
    if (found == nullptr) {
      return std::unexpected(errorReply(0, "no conversations matched \"" + canonical.name + "\""));
    }
    return found;
  }
  // An id that is not hex is echoed exactly as sent, while a well-formed one is folded to lower
  // case for the lookup and for the "not found" text: "xyz" is invalid, "AB" is looked up as "ab".
  if (hexProblem(target.conversationId)) {
    return std::unexpected(
        errorReply(0, std::string(forSend ? "invalid conv ID: " : "invalid conversation ID: ") +
                          target.conversationId));
  }
  Conversation* found = state.findConversation(lowerHex(target.conversationId));
  if (found == nullptr) {
    return std::unexpected(
        errorReply(0, "conversation not found: " + lowerHex(target.conversationId)));
  }
  return found;
}

// The service's verdict on a body over the limit.
Json tooLong(std::size_t size) {
  // Sizes are bytes, not characters, so "é" in UTF-8 counts as 2. Callers compare with `>`, so a
  // body of 10000 bytes passes and one of 10001 gets this reply.
  return errorReply(0, "message of size " + std::to_string(size) +
                           " bytes exceeds the maximum length of " + std::to_string(kMaxBodyBytes) +
                           " bytes");
}

// The outbox's "channel": as the request gave it, or the conversation's when it gave an id.
Json outboxChannel(const Target& target, const Conversation& conversation) {
  return target.hasChannel ? target.channelAsSent : channelJson(conversation.channel);
}

// The team a target belongs to, for matching faults; empty when it cannot be told yet.
std::string targetTeam(State& snapshot, const Target& target) {
  if (target.hasChannel) return canonicalChannel(target.channel).name;
  // A malformed id is not refused here; it finds nothing and gives an empty team, and resolve
  // reports it later.
  Conversation* found = snapshot.findConversation(lowerHex(target.conversationId));
  return found == nullptr ? std::string() : found->channel.name;
}

// Keeps nothing between calls but the reference to the home, so each operation loads the state
// afresh.
class ChatApi {
 public:
  explicit ChatApi(const Home& home) : home_(home) {}

  Outcome<Json> handle(const Call& call) {
    const std::string& method = call.method;
    if (!isKnownMethod(method)) {
      return fatal("invalid v1 method \"" + method + "\"");
    }
    // clear and list are not handed the call, so whatever options came with those two methods are
    // ignored. A new method needs a branch here as well as its word in kKnownMethods, or it ends
    // in the "does not implement" reply.
    if (method == "send") return send(call);
    if (method == "reaction") return react(call, "reaction");
    if (method == "edit") return react(call, "edit");
    if (method == "delete") return remove(call);
    if (method == "advertisecommands") return advertise(call);
    if (method == "clearcommands") return clear();
    if (method == "listcommands") return listCommands(call);
    if (method == "list") return list();
    if (method == "read") return read(call);
    return errorReply(0, "the Keybase simulator does not implement the method \"" + method + "\"");
  }

 private:
  // The state as it stands, for the sign-in check and fault lookup; read without the lock since
  // state.json is only ever replaced whole.
  Outcome<State> snapshot() {
    // Failing to read the state ends the run, while not being signed in is a plain Fatal. The
    // caller gets its own copy, and changes made to it are never saved; mutate loads the state
    // again under the lock.
    auto state = service(loadState(home_));
    if (!state) return state;
    if (!state->account.loggedIn) return fatal("not logged in");
    return state;
  }

  // Sleeps, fails or lets the operation go on, as a fired fault says. nullopt: go on.
  std::optional<Outcome<Json>> applyFault(State& snap, std::string_view op,
                                          const std::string& team) {
    // fireFault takes the home lock itself when a fault matches, so this has to run before the
    // caller acquires that lock.
    auto fired = fireFault(home_, snap, op, team);
    if (!fired) return Outcome<Json>(fatalExit(fired.error().message));
    if (!*fired) return std::nullopt;
    const Fault& fault = **fired;
    // The delay comes first whatever follows. A fault with hangSeconds 2 and code 5 answers with
    // error 5 after two seconds; one with neither an exit status, a code nor a message is a pure
    // delay, and the operation then goes on.
    sleepSeconds(fault.hangSeconds);
    // An exit status takes precedence over a code; the message then serves as the text of the
    // exit.
    if (fault.exitStatus) {
      return Outcome<Json>(
          fatalExit(fault.message.value_or("injected failure of " + fault.op), *fault.exitStatus));
    }
    if (fault.code || fault.message) {
      return Outcome<Json>(errorReply(fault.code.value_or(0),
                                      fault.message.value_or("injected failure of " + fault.op)));
    }
    return std::nullopt;
  }

  Sender self(const State& state) const {
    return Sender{state.account.username, state.account.device};
  }

  // The fault set for `op` on the target's team, if one fires (or the state cannot be read).
  std::optional<Outcome<Json>> targetFault(std::string_view op, const Target& target) {
    // This snapshot is also the sign-in check of the posting methods, because mutate does not make
    // one. They must call this first and return what it yields.
    auto snap = snapshot();
    if (!snap) return Outcome<Json>(std::unexpected(snap.error()));
    return applyFault(*snap, op, targetTeam(*snap, target));
  }

  // Posts `content` as this account and records the call in the outbox: its method, the
  // conversation and its channel, then what `details` adds for the posted message's id.
  template <class Details>
  std::expected<std::uint64_t, Json> postRecorded(State& state, std::string_view method,
                                                  const Target& target, Conversation& conversation,
                                                  Json content, std::int64_t lifetimeMs,
                                                  Details&& details) {
    // Runs inside mutate, on the state it loaded under the lock. The message is posted before the
    // outbox entry is built because the entry needs the id that posting assigns.
    auto id = postMessage(home_, conversation, self(state), std::move(content), lifetimeMs);
    if (!id) return std::unexpected(errorReply(0, id.error().message));
    Json entry = Json::object();
    entry["method"] = method;
    entry["conversation_id"] = conversation.id;
    entry["channel"] = outboxChannel(target, conversation);
    // Called after the common keys are set, so `details` can add to the entry but would overwrite
    // "method", "conversation_id" or "channel" if it used those names.
    details(entry, *id);
    if (auto seq = appendOutbox(home_, state, entry); !seq) {
      return std::unexpected(errorReply(0, seq.error().message));
    }
    return *id;
  }

  // Locks, loads, runs `change` on the state and saves it when `change` succeeded.
  template <class F>
  Outcome<Json> mutate(F&& change) {
    // The lock is taken before loading and held until the function returns. If the state were
    // loaded first, two processes could start from the same state and the later save would drop
    // the earlier one's change.
    auto lock = service(HomeLock::acquire(home_));
    if (!lock) return std::unexpected(lock.error());
    auto state = service(loadState(home_));
    if (!state) return std::unexpected(state.error());
    std::expected<Json, Json> reply = change(*state);
    // Both arms of `reply` become a successful Outcome, since an error reply is normal output and
    // not a Fatal. Changes `change` made to the loaded state before failing are dropped with it.
    if (!reply) return std::move(reply.error());  // a JSON error: nothing to save
    if (auto saved = service(saveState(home_, *state)); !saved)
      return std::unexpected(saved.error());
    return std::move(*reply);
  }

  Outcome<Json> send(const Call& call) {
    const std::string owner = "sendOptionsV1";
    auto request = readAddressed(call, "send", owner);
    if (!request) return std::unexpected(request.error());
    const Json& options = request->options;
    Target& target = request->target;
    auto body = readBody(options, owner);
    if (!body) return std::unexpected(body.error());
    // These flags have no effect on the send; they are decoded so that a wrong type fails as it
    // would for the others.
    for (const char* flag : {"nonblock", "confirm_lumen_send"}) {
      if (auto value = lift(goBool(options, flag, owner)); !value) {
        return std::unexpected(value.error());
      }
    }
    auto membersType = lift(goString(options, "members_type", owner));
    if (!membersType) return std::unexpected(membersType.error());
    auto replyTo = lift(goInt(options, "reply_to", owner));
    if (!replyTo) return std::unexpected(replyTo.error());
    // Zero stands for a message that does not explode, both when the option is absent and when it
    // parses to zero.
    std::int64_t lifetimeNs = 0;
    std::string lifetimeText;
    if (const Json* lifetime = goField(options, "exploding_lifetime");
        lifetime != nullptr && !lifetime->is_null()) {
      // The real decoder strips the quotes off whatever JSON it finds and parses the rest.
      lifetimeText = lifetime->is_string() ? lifetime->get<std::string>() : dumpCompact(*lifetime);
      auto parsed = lift(parseGoDuration(lifetimeText));
      if (!parsed) return std::unexpected(parsed.error());
      lifetimeNs = *parsed;
    }
    if (body->empty()) return invalidOptions("send", "invalid message, body cannot be empty");
    // Zero skips the range check. Otherwise 29s is refused, 30s and 168h are accepted, and a
    // negative lifetime falls below the minimum.
    if (lifetimeNs != 0 && (lifetimeNs < kMinLifetimeNs || lifetimeNs > kMaxLifetimeNs)) {
      // The bounds appear in this order in the real message.
      return invalidOptions("send", "invalid ephemeral lifetime: " + formatGoDuration(lifetimeNs) +
                                        ", must be between " + formatGoDuration(kMaxLifetimeNs) +
                                        " and " + formatGoDuration(kMinLifetimeNs));
    }
    // The members type beside the channel is a fallback for one missing inside it. It has to be
    // filled in before the fault lookup and resolve, since the conversation id is derived from the
    // channel. The outbox still shows the channel as sent.
    if (target.hasChannel && target.channel.membersType.empty()) {
      target.channel.membersType = *membersType;
    }

    if (auto faulted = targetFault("chat.send", target)) return *faulted;

    return mutate([&](State& state) -> std::expected<Json, Json> {
      // A bad conversation id is reported before the length; a channel's conversation is
      // created only for a message that can be sent.
      auto found = resolve(state, target, false, true);
      // For a channel, failing here may just mean that the conversation does not exist yet, so the
      // error is held back until the length has been checked.
      if (!found && !target.hasChannel) return std::unexpected(found.error());
      if (body->size() > kMaxBodyBytes) return std::unexpected(tooLong(body->size()));
      // Reached without a conversation only for a channel, where `create` cannot fail, so `found`
      // holds a value from here on.
      if (!found) found = resolve(state, target, true);
      // The lifetime goes from nanoseconds to milliseconds: 30s is 30,000,000,000 / 1,000,000 =
      // 30000.
      auto id = postRecorded(state, "send", target, **found, textContent(*body),
                             lifetimeNs / 1000000, [&](Json& entry, std::uint64_t posted) {
                               entry["message_id"] = posted;
                               entry["body"] = *body;
                               // The outbox keeps the client's own spelling of the lifetime, so a
                               // test can check what was asked for and not the converted number.
                               if (!lifetimeText.empty()) {
                                 entry["exploding_lifetime"] = lifetimeText;
                               }
                               // The reply target is recorded in the outbox alone; the content
                               // built from the body does not carry it.
                               if (*replyTo != 0) entry["reply_to"] = *replyTo;
                             });
      if (!id) return std::unexpected(id.error());
      return resultReply(Json{{"message", "message sent"}, {"id", *id}});
    });
  }

  // reaction and edit: a target message and a body.
  Outcome<Json> react(const Call& call, const std::string& method) {
    // The method name is part of the Go type named in decoding errors, giving "reactionOptionsV1"
    // or "editOptionsV1".
    const std::string owner = method + "OptionsV1";
    auto request = readAddressed(call, method, owner);
    if (!request) return std::unexpected(request.error());
    const Target& target = request->target;
    auto messageId = readMessageId(request->options, owner);
    if (!messageId) return std::unexpected(messageId.error());
    auto body = readBody(request->options, owner);
    if (!body) return std::unexpected(body.error());
    // The id is judged before the body, so a request lacking both is refused for its id.
    if (*messageId == 0) return invalidOptions(method, "invalid message id '0'");
    if (body->empty()) return invalidOptions(method, "invalid message, body cannot be empty");

    if (auto faulted = targetFault("chat." + method, target)) return *faulted;
    bool isReaction = method == "reaction";
    // Reactions have had the same limit as bodies since 2020-03.
    if (body->size() > kMaxBodyBytes) return tooLong(body->size());
    // The length was checked before this point, so unlike in send, an over-long body for an
    // unknown conversation is answered with the length error. Nothing is created either: a
    // reaction or edit needs a conversation that exists.
    return mutate([&](State& state) -> std::expected<Json, Json> {
      auto found = resolve(state, target, false);
      if (!found) return std::unexpected(found.error());
      Json content =
          isReaction ? reactionContent(*messageId, *body) : editContent(*messageId, *body);
      auto id = postRecorded(state, method, target, **found, std::move(content), 0,
                             [&](Json& entry, std::uint64_t posted) {
                               // Here "message_id" is the message acted on and "id" the new one: a
                               // reaction to message 7 that is posted as message 12 records 7 and
                               // 12. In send's entries "message_id" is the posted message itself.
                               entry["message_id"] = *messageId;
                               entry["body"] = *body;
                               entry["id"] = posted;
                             });
      if (!id) return std::unexpected(id.error());
      return resultReply(
          Json{{"message", isReaction ? "message reacted to" : "message edited"}, {"id", *id}});
    });
  }

  Outcome<Json> remove(const Call& call) {
    const std::string owner = "deleteOptionsV1";
    auto request = readAddressed(call, "delete", owner);
    if (!request) return std::unexpected(request.error());
    const Target& target = request->target;
    auto messageId = readMessageId(request->options, owner);
    if (!messageId) return std::unexpected(messageId.error());
    if (*messageId == 0) return invalidOptions("delete", "invalid message id '0'");

    if (auto faulted = targetFault("chat.delete", target)) return *faulted;
    return mutate([&](State& state) -> std::expected<Json, Json> {
      auto found = resolve(state, target, false);
      if (!found) return std::unexpected(found.error());
      // A deletion is itself posted as a message, so the id in the reply is that of the deletion
      // and not of the message deleted.
      auto id = postRecorded(state, "delete", target, **found, deleteContent(*messageId), 0,
                             [&](Json& entry, std::uint64_t posted) {
                               entry["message_id"] = *messageId;
                               entry["id"] = posted;
                             });
      if (!id) return std::unexpected(id.error());
      return resultReply(Json{{"message", "message deleted"}, {"id", *id}});
    });
  }

  Outcome<Json> advertise(const Call& call) {
    const std::string owner = "advertiseCommandsOptionsV1";
    auto options = requireOptions(call, owner);
    if (!options) return std::unexpected(options.error());
    // Checked for its type alone; the alias is stored later as part of the whole options object.
    if (auto alias = lift(goString(*options, "alias", owner)); !alias) {
      return std::unexpected(alias.error());
    }
    const Json* adverts = goField(*options, "advertisements");
    if (adverts != nullptr && !adverts->is_null() && !adverts->is_array()) {
      return fatal("json: cannot unmarshal " + goTypeName(*adverts) + " into Go struct field " +
                   owner + ".Advertisements of type []chat1.AdvertiseCommandAPIParam");
    }
    if (adverts == nullptr || adverts->is_null() || adverts->empty()) {
      return fatal("must specify at least one commands advertiement");  // sic
    }
    // This pass checks the shape of every advertisement before the next one looks at their types.
    // A malformed second entry therefore ends in a Fatal even when the first has an unknown type.
    for (const Json& advert : *adverts) {
      if (!advert.is_object() && !advert.is_null()) {
        return fatal("json: cannot unmarshal " + goTypeName(advert) + " into Go struct field " +
                     owner + ".Advertisements of type chat1.AdvertiseCommandAPIParam");
      }
      const Json* commands = goField(advert, "commands");
      if (commands != nullptr && !commands->is_null() && !commands->is_array()) {
        return fatal("json: cannot unmarshal " + goTypeName(*commands) +
                     " into Go struct field AdvertiseCommandAPIParam.Advertisements.commands of "
                     "type []chat1.UserBotCommandInput");
      }
      if (commands == nullptr || commands->is_null() || commands->empty()) {
        return fatal("must specify at least one command in each advertisement");
      }
    }
    // The service's checks: JSON errors.
    for (const Json& advert : *adverts) {
      auto type = goString(advert, "type", "AdvertiseCommandAPIParam");
      if (!type) return errorReply(0, type.error().message);
      auto team = goString(advert, "team_name", "AdvertiseCommandAPIParam");
      auto conv = goString(advert, "conv_id", "AdvertiseCommandAPIParam");
      // A name or id of the wrong JSON type gets the same "missing" reply as an absent one, since
      // its decoding error is not passed on.
      if (*type == "teammembers" || *type == "teamconvs") {
        if (!team || team->empty()) return errorReply(0, "missing team name");
      } else if (*type == "conv") {
        if (!conv || conv->empty()) return errorReply(0, "missing conv ID");
      } else if (*type != "public") {
        return errorReply(0, "unknown advertisement type \"" + *type +
                                 "\", must be one of 'public', 'teamconvs', 'teammembers', or "
                                 "'conv' see `keybase chat api --help` for more info.");
      }
    }
    auto snap = snapshot();
    if (!snap) return std::unexpected(snap.error());
    // The team is empty because the request as a whole is not addressed to one conversation.
    if (auto faulted = applyFault(*snap, "chat.advertisecommands", "")) return *faulted;
    auto lock = service(HomeLock::acquire(home_));
    if (!lock) return std::unexpected(lock.error());
    // Stores the options whole, replacing the earlier advertisements instead of adding to them.
    // The saved state is not changed, so this takes the lock directly and does not go through
    // mutate.
    if (auto saved =
            service(writeFileAtomically(home_.file(files::kAdverts), dumpCompact(*options)));
        !saved) {
      return std::unexpected(saved.error());
    }
    return resultReply(Json{{"rateLimits", nullptr}});
  }

  Outcome<Json> clear() {
    auto snap = snapshot();
    if (!snap) return std::unexpected(snap.error());
    auto lock = service(HomeLock::acquire(home_));
    if (!lock) return std::unexpected(lock.error());
    // Writes JSON null in place of removing the file; listCommands then finds no "advertisements"
    // and returns an empty list.
    if (auto saved = service(writeFileAtomically(home_.file(files::kAdverts), "null")); !saved) {
      return std::unexpected(saved.error());
    }
    return resultReply(Json{{"rateLimits", nullptr}});
  }

  Outcome<Json> listCommands(const Call& call) {
    auto request = readAddressed(call, "listcommands", "listCommandsOptionsV1");
    if (!request) return std::unexpected(request.error());
    auto snap = snapshot();
    if (!snap) return std::unexpected(snap.error());
    // The conversation is looked up just to refuse an unknown one; the commands below are not
    // filtered by it.
    if (auto found = resolve(*snap, request->target, false); !found) return found.error();
    Json commands = Json::array();
    auto file = service(readFile(home_.file(files::kAdverts)));
    if (!file) return std::unexpected(file.error());
    // No file content means that nothing has been advertised, which gives an empty list and no
    // error.
    if (*file) {
      auto adverts = parseJson(**file);
      const Json* list = adverts ? goField(*adverts, "advertisements") : nullptr;
      // The conditional yields a temporary array that the range-for keeps alive for the whole
      // loop, so `advert` and the pointers taken from it stay valid inside the body.
      for (const Json& advert : list != nullptr && list->is_array() ? *list : Json::array()) {
        const Json* items = goField(advert, "commands");
        if (items == nullptr || !items->is_array()) continue;
        for (const Json& item : *items) {
          Json command = Json::object();
          // These three keys are present in each command, as "" when missing or not a string. The
          // extended description is left out when it was not given.
          for (const char* key : {"name", "description", "usage"}) {
            const Json* value = goField(item, key);
            command[key] = value != nullptr && value->is_string() ? *value : Json("");
          }
          if (const Json* extended = goField(item, "extended_description");
              extended != nullptr && !extended->is_null()) {
            command["extended_description"] = *extended;
          }
          command["username"] = snap->account.username;
          commands.push_back(std::move(command));
        }
      }
    }
    return resultReply(Json{{"commands", std::move(commands)}});
  }

  Outcome<Json> list() {
    auto snap = snapshot();
    if (!snap) return std::unexpected(snap.error());
    Json conversations = Json::array();
    for (const Conversation& conversation : snap->conversations) {
      Json summary = Json::object();
      summary["id"] = conversation.id;
      summary["channel"] = channelJson(conversation.channel);
      // A team's default conversation is its "general" topic, so a topic such as "random" gives
      // false. A conversation of any other members type is its own default.
      summary["is_default_conv"] =
          conversation.channel.membersType != "team" || conversation.channel.topicName == "general";
      summary["unread"] = false;
      // Whole seconds, rounded down: 1999 ms gives 1.
      summary["active_at"] = conversation.activeAtMs / 1000;
      summary["active_at_ms"] = conversation.activeAtMs;
      summary["member_status"] = "active";
      conversations.push_back(std::move(summary));
    }
    return resultReply(Json{{"conversations", std::move(conversations)}, {"offline", false}});
  }

  Outcome<Json> read(const Call& call) {
    auto request = readAddressed(call, "read", "readOptionsV1");
    if (!request) return std::unexpected(request.error());
    auto snap = snapshot();
    if (!snap) return std::unexpected(snap.error());
    auto found = resolve(*snap, request->target, false);
    if (!found) return found.error();
    const std::string conversationId = (*found)->id;
    // Reads the log from its start without taking the lock, so the last line may be incomplete.
    auto text = service(readFileFrom(home_.file(files::kMessages), 0));
    if (!text) return std::unexpected(text.error());
    Json messages = Json::array();
    std::size_t start = 0;
    while (start < text->size()) {
      std::size_t end = text->find('\n', start);
      if (end == std::string::npos) break;  // a line still being written
      auto line = parseJson(std::string_view(*text).substr(start, end - start));
      // Moves on before the line is judged, so that skipping a bad or unrelated one cannot repeat
      // it forever.
      start = end + 1;
      if (!line) continue;
      const Json* msg = goField(*line, "msg");
      const Json* conv = msg != nullptr ? goField(*msg, "conversation_id") : nullptr;
      // Messages of the other conversations share this log and are dropped here. The id compared
      // is the stored one, so the case the client used for it does not matter.
      if (conv == nullptr || !conv->is_string() || *conv != conversationId) continue;
      Json copy = *msg;
      copy["prev"] = Json::array();
      messages.push_back(Json{{"msg", std::move(copy)}});
    }
    std::reverse(messages.begin(), messages.end());  // newest first
    // Built before the messages are moved into the reply, because it needs their count. There is
    // one page holding everything, hence the empty tokens and "last" true.
    Json pagination =
        Json{{"next", ""}, {"previous", ""}, {"num", messages.size()}, {"last", true}};
    return resultReply(
        Json{{"messages", std::move(messages)}, {"pagination", std::move(pagination)}});
  }

  // A reference and not a copy, so the home must outlive this object.
  const Home& home_;
};

}  // namespace

int runChatApi(const Home& home, const std::vector<std::string>& args) {
  return runApiIn<ChatApi>(home, "chat", args);
}

}  // namespace sim
