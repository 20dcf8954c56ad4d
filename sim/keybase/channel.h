#pragma once
// Chat channels as the service names them, and the identifiers the simulator derives from names:
// conversation ids (64 hex digits, stable per channel), user ids and device ids.
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/keybase/go_json.h"

namespace sim {

struct Channel {
  std::string name;
  std::string membersType;  // "team", "impteamnative", "kbfs", "impteamupgrade"
  std::string topicType;    // "chat", "dev"
  std::string topicName;    // team channels only
};

bool isValidMembersType(std::string_view membersType);

// Fills the service's defaults and normal form: lower-case names, the members of an implicit
// team sorted and deduplicated, members type "impteamnative" and topic type "chat" when empty,
// topic "general" for a team and none for anything else.
Channel canonicalChannel(Channel channel);

// The channel as messages carry it: name, members_type, topic_type, topic_name (teams only).
Json channelJson(const Channel& channel);
Channel channelFromJson(const Json& value);

// "0000" and 60 hex digits, a pure function of the canonical channel.
std::string conversationIdFor(const Channel& canonical);
// 32 hex digits derived from the name, like Keybase's uids and device ids.
std::string userIdFor(std::string_view username);
std::string deviceIdFor(std::string_view username, std::string_view device);

// The implicit team of two users as the service names it: "alice,bob", sorted.
std::string implicitTeamName(std::string_view a, std::string_view b);
// Team names compare case-insensitively and implicit teams regardless of member order.
std::string canonicalTeamName(std::string_view team);

// The listener's pagination token for a message id: the hex of its msgpack encoding
// (171 → "ccab", 66 → "42"), as in captured notifications.
std::string paginationToken(std::uint64_t messageId);

}  // namespace sim
