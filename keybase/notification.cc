#include "keybase/notification.h"

#include <nlohmann/json.hpp>

namespace keybase {

namespace {

using nlohmann::json;

// A field of the wrong JSON type makes the whole message unreadable; an absent or null one
// leaves the default. Each helper returns false for the wrong type.
const json* member(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

bool readString(const json& object, const char* key, std::string& into) {
  const json* value = member(object, key);
  if (!value) return true;
  if (!value->is_string()) return false;
  into = value->get_ref<const std::string&>();
  return true;
}

bool readBool(const json& object, const char* key, bool& into) {
  const json* value = member(object, key);
  if (!value) return true;
  if (!value->is_boolean()) return false;
  into = value->get<bool>();
  return true;
}

// Message ids are unsigned 64-bit; a negative, fractional or out-of-range number is no id.
bool readId(const json& object, const char* key, std::uint64_t& into) {
  const json* value = member(object, key);
  if (!value) return true;
  if (!value->is_number_unsigned()) return false;
  into = value->get<std::uint64_t>();
  return true;
}

// The object under key, or nullptr when absent or null; false for any other type.
bool readObject(const json& object, const char* key, const json*& into) {
  into = member(object, key);
  return !into || into->is_object();
}

bool readChannel(const json& msg, ChatChannel& channel) {
  const json* object = nullptr;
  if (!readObject(msg, "channel", object)) return false;
  if (!object) return true;
  return readString(*object, "name", channel.Name) && readBool(*object, "public", channel.Public) &&
         readString(*object, "members_type", channel.MembersType) &&
         readString(*object, "topic_type", channel.TopicType) &&
         readString(*object, "topic_name", channel.TopicName);
}

bool readSender(const json& msg, MessageSender& sender) {
  const json* object = nullptr;
  if (!readObject(msg, "sender", object)) return false;
  if (!object) return true;
  return readString(*object, "username", sender.Username) &&
         readString(*object, "device_name", sender.DeviceName);
}

bool readContent(const json& msg, MessageContent& content) {
  const json* object = nullptr;
  if (!readObject(msg, "content", object)) return false;
  if (!object) return true;
  if (!readString(*object, "type", content.TypeName)) return false;
  // Only a text message has a text part; the payload of other types is not read.
  if (content.TypeName != "text") return true;
  const json* text = nullptr;
  if (!readObject(*object, "text", text)) return false;
  if (!text) return true;
  MessageText part;
  if (!readString(*text, "body", part.Body)) return false;
  content.Text = std::move(part);
  return true;
}

std::optional<ChatMessage> readMessage(const json& msg) {
  ChatMessage message;
  if (readId(msg, "id", message.Id) && readString(msg, "conversation_id", message.ConvID) &&
      readChannel(msg, message.Channel) && readSender(msg, message.Sender) &&
      readBool(msg, "is_ephemeral", message.IsEphemeral) && readContent(msg, message.Content))
    return message;
  return std::nullopt;
}

}  // namespace

std::optional<ChatMessage> parseNotification(std::string_view line) noexcept {
  try {
    const json notification = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (notification.is_discarded() || !notification.is_object()) return std::nullopt;
    const json* type = member(notification, "type");
    if (!type || !type->is_string() || type->get_ref<const std::string&>() != "chat")
      return std::nullopt;
    const json* msg = member(notification, "msg");
    if (!msg || !msg->is_object()) return std::nullopt;
    return readMessage(*msg);
  } catch (...) {
    // Only memory exhaustion can get here; a line that cannot be held is dropped like any other.
    return std::nullopt;
  }
}

}  // namespace keybase
