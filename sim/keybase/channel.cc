#include "sim/keybase/channel.h"

#include <algorithm>
#include <array>
#include <vector>

namespace sim {
namespace {

// Changes ASCII letters only, independent of locale; bytes of UTF-8 sequences pass through
// untouched.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The members of an implicit team, lower-cased and sorted; chat names drop repeats ("bot,bot"
// is the conversation "bot"), key-value team names keep them ("bot,bot" is the self-team).
std::string sortedMembers(std::string_view names, bool dropRepeats) {
  std::vector<std::string> members;
  std::size_t start = 0;
  // The bound is <= so that a trailing comma gives one last, empty piece, which is dropped below:
  // "Bob,,alice," becomes "alice,bob". The last piece sets start to size + 1 and ends the loop.
  while (start <= names.size()) {
    std::size_t comma = names.find(',', start);
    if (comma == std::string_view::npos) comma = names.size();
    std::string member = lower(names.substr(start, comma - start));
    if (!member.empty()) members.push_back(std::move(member));
    start = comma + 1;
  }
  std::sort(members.begin(), members.end());
  if (dropRepeats) members.erase(std::unique(members.begin(), members.end()), members.end());
  std::string joined;
  for (const std::string& member : members) {
    if (!joined.empty()) joined.push_back(',');
    joined += member;
  }
  return joined;
}

// FNV-1a, 64 bits; seeded variants give as many hex digits as needed. Not cryptographic: ids
// only need to be stable and distinct.
std::uint64_t fnv1a(std::string_view text, std::uint64_t seed) {
  // Changing any constant here changes each derived id, so ids already saved under a home would no
  // longer match.
  std::uint64_t hash = 14695981039346656037ull ^ (seed * 0x9E3779B97F4A7C15ull);
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  // A final mix so that similar names do not share leading digits.
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdull;
  hash ^= hash >> 33;
  return hash;
}

std::string hexDigits(std::string_view text, std::size_t count) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // One hash gives 16 digits, highest first, so 60 digits take seeds 1 to 4 and 30 digits take
  // two.
  for (std::uint64_t seed = 1; out.size() < count; ++seed) {
    std::uint64_t hash = fnv1a(text, seed);
    for (int shift = 60; shift >= 0 && out.size() < count; shift -= 4) {
      out.push_back(kHex[(hash >> shift) & 0xf]);
    }
  }
  return out;
}

std::string hexByte(unsigned value) {
  static constexpr char kHex[] = "0123456789abcdef";
  return {kHex[(value >> 4) & 0xf], kHex[value & 0xf]};
}

}  // namespace

// The match is exact and an empty type is not in the list; callers that allow a default must test
// for empty themselves.
bool isValidMembersType(std::string_view membersType) {
  static constexpr std::array<std::string_view, 4> kTypes{"kbfs", "team", "impteamnative",
                                                          "impteamupgrade"};
  return std::find(kTypes.begin(), kTypes.end(), membersType) != kTypes.end();
}

Channel canonicalChannel(Channel channel) {
  // The defaults come first because the branch below depends on the type: a channel sent without
  // one is treated as an implicit team and loses its topic name.
  if (channel.membersType.empty()) channel.membersType = "impteamnative";
  if (channel.topicType.empty()) channel.topicType = "chat";
  if (channel.membersType == "team") {
    channel.name = lower(channel.name);
    if (channel.topicName.empty()) channel.topicName = "general";
  } else {
    channel.name = sortedMembers(channel.name, true);
    channel.topicName.clear();
  }
  return channel;
}

Json channelJson(const Channel& channel) {
  Json out = {{"name", channel.name},
              {"members_type", channel.membersType},
              {"topic_type", channel.topicType}};
  if (!channel.topicName.empty()) out["topic_name"] = channel.topicName;
  return out;
}

// A missing or non-string field becomes empty, and nothing is canonicalised here.
Channel channelFromJson(const Json& value) {
  Channel channel;
  auto text = [&](const char* key) {
    const Json* v = goField(value, key);
    return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
  };
  channel.name = text("name");
  channel.membersType = text("members_type");
  channel.topicType = text("topic_type");
  channel.topicName = text("topic_name");
  return channel;
}

std::string conversationIdFor(const Channel& canonical) {
  // The newlines keep neighbouring fields from running together into the same key.
  std::string key = canonical.membersType + "\n" + canonical.name + "\n" + canonical.topicType +
                    "\n" + canonical.topicName;
  return "0000" + hexDigits(key, 60);
}

std::string userIdFor(std::string_view username) {
  return hexDigits("uid\n" + lower(username), 30) + "19";  // real uids end in 19
}

std::string deviceIdFor(std::string_view username, std::string_view device) {
  // The "device" and "uid" prefixes keep the two kinds of id apart; the device name keeps its
  // case.
  return hexDigits("device\n" + lower(username) + "\n" + std::string(device), 30) + "18";
}

std::string implicitTeamName(std::string_view a, std::string_view b) {
  return sortedMembers(std::string(a) + "," + std::string(b), true);
}

std::string canonicalTeamName(std::string_view team) {
  // A comma marks an implicit team: "Bob,alice" gives "alice,bob", while "Acme" gives "acme".
  if (team.find(',') != std::string_view::npos) return sortedMembers(team, false);
  return lower(team);
}

std::string paginationToken(std::uint64_t id) {
  // Small ids are their own single byte. Larger ones get a prefix naming the width, then the bytes
  // highest first: 300 is 0x012c and gives "cd012c".
  if (id < 0x80) return hexByte(static_cast<unsigned>(id));
  std::string prefix;
  int bytes = 0;
  if (id <= 0xff) {
    prefix = "cc";
    bytes = 1;
  } else if (id <= 0xffff) {
    prefix = "cd";
    bytes = 2;
  } else if (id <= 0xffffffffull) {
    prefix = "ce";
    bytes = 4;
  } else {
    prefix = "cf";
    bytes = 8;
  }
  for (int i = bytes - 1; i >= 0; --i) prefix += hexByte(static_cast<unsigned>(id >> (8 * i)));
  return prefix;
}

}  // namespace sim
