#pragma once
// The JSON requests of `keybase chat api` and `keybase kvstore api`, one compact line each.
// Optional keys are left out when empty; the message id is an unsigned 64-bit number.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "keybase/chat_types.h"

namespace keybase::requests {

// The request with the JSON-RPC id `id` (not 0) as its first key; the program copies it into its
// reply, which is how the reply is told from any other line.
std::string numbered(std::int64_t id, std::string_view request);

std::string send(std::string_view convID, std::string_view body);
std::string sendToChannel(const ChatChannel& channel, std::string_view body);
std::string reaction(std::string_view convID, std::uint64_t messageID, std::string_view reaction);
std::string deleteMessage(std::string_view convID, std::uint64_t messageID);
std::string advertiseCommands(std::string_view alias,
                              const std::vector<CommandAdvertisement>& adverts);

std::string kvGet(std::string_view team, std::string_view nameSpace, std::string_view entryKey);
// revision 0 leaves the key out: the store then writes the next revision.
std::string kvPut(std::string_view team, std::string_view nameSpace, std::string_view entryKey,
                  std::string_view entryValue, std::int64_t revision);
std::string kvDelete(std::string_view team, std::string_view nameSpace, std::string_view entryKey,
                     std::int64_t revision);

}  // namespace keybase::requests
