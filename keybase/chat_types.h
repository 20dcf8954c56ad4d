#pragma once
// Records of the Keybase chat API as the bot uses them. Field names follow the chat service's
// records; keys absent from a reply read as empty, 0 or false.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace keybase {

// A conversation's channel: for a team conversation, Name is the team's name.
struct ChatChannel {
  std::string Name;
  bool Public = false;
  std::string MembersType;  // "team", "impteamnative", ...
  std::string TopicType;
  std::string TopicName;
};

struct MessageSender {
  std::string Username;
  std::string DeviceName;
};

struct MessageText {
  std::string Body;
};

struct MessageContent {
  std::string TypeName;             // "text", "attachment", "reaction", ...
  std::optional<MessageText> Text;  // present only in text messages
};

// One chat message, the "msg" object of a listener notification.
struct ChatMessage {
  std::uint64_t Id = 0;
  std::string ConvID;
  ChatChannel Channel;
  MessageSender Sender;
  bool IsEphemeral = false;
  MessageContent Content;
};

struct ExtendedDescription {
  std::string Title;
  std::string DesktopBody;
  std::string MobileBody;
};

struct AdvertisedCommand {
  std::string Name;
  std::string Description;
  std::string Usage;  // sent even when empty
  std::optional<ExtendedDescription> Extended;
};

struct CommandAdvertisement {
  std::string Type;  // "public"
  std::vector<AdvertisedCommand> Commands;
  std::string TeamName;  // left out when empty
  std::string ConvID;    // left out when empty
};

// A key-value entry; EntryValue is empty for an entry that is missing or deleted.
struct KVEntry {
  std::string TeamName;
  std::string Namespace;
  std::string EntryKey;
  std::string EntryValue;
  std::int64_t Revision = 0;
};

}  // namespace keybase
