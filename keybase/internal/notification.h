#pragma once
// Reading one line of `keybase chat api-listen` output.
#include <optional>
#include <string_view>

#include "keybase/chat_types.h"

namespace keybase {

// The chat message of one notification line: only a notification of "type" "chat" carrying a
// "msg" object gives one. Everything else gives nothing: other types, chat notifications without
// "msg" (a message that could not be unboxed), text that is not JSON, and a line where a field
// that is read has an unexpected JSON type, and lines the reader cannot hold (nesting deeper than
// 1024 levels, an integer beyond 64 bits anywhere; the keybase program writes neither). Keys that
// are absent or null read as empty, 0 or false. Never throws.
std::optional<ChatMessage> parseNotification(std::string_view line) noexcept;

}  // namespace keybase
