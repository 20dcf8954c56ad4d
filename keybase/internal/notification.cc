#include "keybase/internal/notification.h"

#include <cstdint>
#include <string>

#include <simdjson.h>

namespace keybase {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Every message passes through here, and a listener line carries dozens of keys of which a dozen
// are read; simdjson checks and reads a line many times faster than a general JSON library.
//
// A read field of the wrong JSON type makes the line unreadable; absent or null fields keep their
// defaults. As Go's decoder does, the last of two equal keys wins.

bool readText(element v, std::string& into) {
  if (v.is_null()) {
    into.clear();
    return true;
  }
  std::string_view s;
  if (v.get(s) != simdjson::SUCCESS) return false;
  into.assign(s);
  return true;
}

bool readBool(element v, bool& into) {
  if (v.is_null()) {
    into = false;
    return true;
  }
  return v.get(into) == simdjson::SUCCESS;
}

// Message ids are unsigned 64-bit; a negative, fractional or out-of-range number is no id.
bool readId(element v, std::uint64_t& into) {
  if (v.is_null()) {
    into = 0;
    return true;
  }
  if (v.type() == element_type::DOUBLE) return false;
  return v.get(into) == simdjson::SUCCESS;
}

// Reads the fields of an object that may also be null; any other type cannot be read.
template <class F>
bool readObject(element v, F&& field) {
  if (v.is_null()) return true;
  simdjson::dom::object object;
  if (v.get(object) != simdjson::SUCCESS) return false;
  for (auto [key, value] : object) {
    if (!field(key, value)) return false;
  }
  return true;
}

// A repeated key replaces what came before, objects included, so each reader starts afresh.
bool readChannel(element v, ChatChannel& c) {
  c = {};
  return readObject(v, [&](std::string_view key, element value) {
    if (key == "name") return readText(value, c.Name);
    if (key == "public") return readBool(value, c.Public);
    if (key == "members_type") return readText(value, c.MembersType);
    if (key == "topic_type") return readText(value, c.TopicType);
    if (key == "topic_name") return readText(value, c.TopicName);
    return true;
  });
}

bool readSender(element v, MessageSender& s) {
  s = {};
  return readObject(v, [&](std::string_view key, element value) {
    if (key == "username") return readText(value, s.Username);
    if (key == "device_name") return readText(value, s.DeviceName);
    return true;
  });
}

bool readContent(element v, MessageContent& content) {
  content = {};
  std::optional<element> text;
  const bool ok = readObject(v, [&](std::string_view key, element value) {
    if (key == "type") return readText(value, content.TypeName);
    if (key == "text") text = value;
    return true;
  });
  // Only a text message has a text part; the payload of other types is not read.
  if (!ok || content.TypeName != "text" || !text || text->is_null()) return ok;
  MessageText part;
  bool isObject = false;
  const bool read = readObject(*text, [&](std::string_view key, element value) {
    isObject = true;
    if (key == "body") return readText(value, part.Body);
    return true;
  });
  if (!read || (!isObject && text->type() != element_type::OBJECT)) return false;
  content.Text = std::move(part);
  return true;
}

std::optional<ChatMessage> readMessage(element msg) {
  ChatMessage m;
  const bool ok = readObject(msg, [&](std::string_view key, element value) {
    if (key == "id") return readId(value, m.Id);
    if (key == "conversation_id") return readText(value, m.ConvID);
    if (key == "channel") return readChannel(value, m.Channel);
    if (key == "sender") return readSender(value, m.Sender);
    if (key == "is_ephemeral") return readBool(value, m.IsEphemeral);
    if (key == "content") return readContent(value, m.Content);
    return true;
  });
  if (!ok) return std::nullopt;
  return m;
}

}  // namespace

std::optional<ChatMessage> parseNotification(std::string_view line) noexcept {
  try {
    simdjson::dom::parser parser;
    element root;
    if (parser.parse(simdjson::padded_string(line)).get(root) != simdjson::SUCCESS) {
      return std::nullopt;
    }
    simdjson::dom::object top;
    if (root.get(top) != simdjson::SUCCESS) return std::nullopt;
    bool chat = false;
    std::optional<element> msg;
    for (auto [key, value] : top) {
      if (key == "type") {
        std::string_view type;
        if (value.get(type) != simdjson::SUCCESS) return std::nullopt;
        chat = type == "chat";
      } else if (key == "msg") {
        msg = value;
      }
    }
    if (!chat || !msg || msg->type() != element_type::OBJECT) return std::nullopt;
    return readMessage(*msg);
  } catch (...) {
    // Only memory exhaustion can get here; a line that cannot be held is dropped like any other.
    return std::nullopt;
  }
}

}  // namespace keybase
