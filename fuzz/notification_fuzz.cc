// A listener line -> ChatMessage. Besides "never throws", the result is compared with a reading
// of the line written here from the function's contract, so a faster rewrite of the parser must
// keep the same answers: nothing unless the line is a JSON object of type "chat" with a "msg"
// object, nothing when a read field has the wrong JSON type, absent or null fields as defaults,
// and a Text part only in a message of type "text".
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/check.h"
#include "keybase/internal/notification.h"

namespace {

using nlohmann::json;

// Points the contract leaves open: which of two equal keys counts (a wrong-typed first one may
// spoil the line), and whether -0 or 1.0 is an id. Lines with such points are only checked for
// the invariants that hold either way.
struct Reference {
  std::optional<keybase::ChatMessage> message;
  bool open = false;
  bool isJson = false;  // the line is JSON at all
};

const json* member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// false: the field is there with another type, and the whole message is unreadable.
bool readString(const json& object, const char* key, std::string& into) {
  const json* v = member(object, key);
  if (v == nullptr) return true;
  if (!v->is_string()) return false;
  into = v->get<std::string>();
  return true;
}

bool readBool(const json& object, const char* key, bool& into) {
  const json* v = member(object, key);
  if (v == nullptr) return true;
  if (!v->is_boolean()) return false;
  into = v->get<bool>();
  return true;
}

// nullptr for absent or null; sets ok to false for anything but an object.
const json* readObject(const json& object, const char* key, bool& ok) {
  const json* v = member(object, key);
  if (v != nullptr && !v->is_object()) {
    ok = false;
    return nullptr;
  }
  return v;
}

// Whether a JSON reader may refuse, as beyond its limits, a line that nests deeper than 1024 or
// holds an integer beyond 64 bits (JSON itself sets no limit; the keybase program writes neither).
// While false, such a line must be read like any other.
constexpr bool kReaderLimitsAllowed = true;

// Duplicate keys anywhere, and (when allowed) what lies beyond a reader's limits.
bool hasOpenPoints(std::string_view line) {
  std::vector<std::unordered_set<std::string>> open;
  bool found = false;
  const json::parser_callback_t callback = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) open.emplace_back();
    if (event == json::parse_event_t::object_end && !open.empty()) open.pop_back();
    if (event == json::parse_event_t::key && !open.empty() && parsed.is_string()) {
      if (!open.back().insert(parsed.get<std::string>()).second) found = true;
    }
    if (kReaderLimitsAllowed) {
      if (depth >= 1000) found = true;
      if (event == json::parse_event_t::value && parsed.is_number_float() &&
          std::fabs(parsed.get<double>()) >= 9223372036854775808.0)
        found = true;
    }
    return true;
  };
  const json doc = json::parse(line, callback, false);
  return found;
}

Reference readReference(std::string_view line) {
  Reference ref;
  // No JSON text holds a raw NUL byte; nlohmann's reader would take one as the end of the input.
  if (fuzz::contains(line, std::string_view("\0", 1))) return ref;
  const json doc = json::parse(line, nullptr, false);
  ref.isJson = !doc.is_discarded();
  if (doc.is_discarded() || !doc.is_object()) return ref;
  ref.open = hasOpenPoints(line);
  const json* type = member(doc, "type");
  if (type == nullptr || !type->is_string() || type->get<std::string>() != "chat") return ref;
  const json* msg = member(doc, "msg");
  if (msg == nullptr || !msg->is_object()) return ref;

  keybase::ChatMessage m;
  bool ok = true;
  if (const json* id = member(*msg, "id")) {
    if (id->is_number_unsigned()) {
      m.Id = id->get<std::uint64_t>();
    } else {
      // An integral value written as -0 or 1.0: either reading is fair.
      if (id->is_number()) {
        const double d = id->get<double>();
        if (d >= 0 && d < 18446744073709551616.0 && d == std::floor(d)) ref.open = true;
      }
      ok = false;
    }
  }
  ok = ok && readString(*msg, "conversation_id", m.ConvID);
  if (const json* channel = readObject(*msg, "channel", ok)) {
    ok = ok && readString(*channel, "name", m.Channel.Name) &&
         readBool(*channel, "public", m.Channel.Public) &&
         readString(*channel, "members_type", m.Channel.MembersType) &&
         readString(*channel, "topic_type", m.Channel.TopicType) &&
         readString(*channel, "topic_name", m.Channel.TopicName);
  }
  if (const json* sender = ok ? readObject(*msg, "sender", ok) : nullptr) {
    ok = ok && readString(*sender, "username", m.Sender.Username) &&
         readString(*sender, "device_name", m.Sender.DeviceName);
  }
  ok = ok && readBool(*msg, "is_ephemeral", m.IsEphemeral);
  if (const json* content = ok ? readObject(*msg, "content", ok) : nullptr) {
    ok = ok && readString(*content, "type", m.Content.TypeName);
    if (ok && m.Content.TypeName == "text") {
      if (const json* text = readObject(*content, "text", ok)) {
        keybase::MessageText part;
        ok = ok && readString(*text, "body", part.Body);
        if (ok) m.Content.Text = std::move(part);
      }
    }
  }
  if (ok) ref.message = std::move(m);
  return ref;
}

bool sameMessage(const keybase::ChatMessage& a, const keybase::ChatMessage& b) {
  const bool sameText = a.Content.Text.has_value() == b.Content.Text.has_value() &&
                        (!a.Content.Text || a.Content.Text->Body == b.Content.Text->Body);
  return a.Id == b.Id && a.ConvID == b.ConvID && a.Channel.Name == b.Channel.Name &&
         a.Channel.Public == b.Channel.Public && a.Channel.MembersType == b.Channel.MembersType &&
         a.Channel.TopicType == b.Channel.TopicType && a.Channel.TopicName == b.Channel.TopicName &&
         a.Sender.Username == b.Sender.Username && a.Sender.DeviceName == b.Sender.DeviceName &&
         a.IsEphemeral == b.IsEphemeral && a.Content.TypeName == b.Content.TypeName && sameText;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line = fuzz::asText(data, size);
  const std::optional<keybase::ChatMessage> message = keybase::parseNotification(line);

  if (message) {
    fuzz::check(!message->Content.Text || message->Content.TypeName == "text",
                "a Text part only in a text message");
    // Everything it returns came out of the line.
    for (const std::string* field : {&message->ConvID, &message->Channel.Name,
                                     &message->Sender.Username, &message->Content.TypeName}) {
      fuzz::check(field->size() <= line.size(), "no field longer than the line");
    }
  }

  const Reference ref = readReference(line);
  if (ref.open) {
    // Whatever the reading of the open point, only JSON gives a message.
    if (message) fuzz::check(ref.isJson, "a message only from JSON");
    return 0;
  }
  fuzz::check(message.has_value() == ref.message.has_value(),
              "a message exactly when the line is a readable chat notification");
  if (message) fuzz::check(sameMessage(*message, *ref.message), "every field as the line has it");
  return 0;
}
