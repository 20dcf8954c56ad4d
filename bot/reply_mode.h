#pragma once

namespace bot {

// How the bot answers its members. `seed`: the replies the bot has always given, word for word,
// silences included. `clear`: every command answers, a failure the bot can explain says what
// happened and what to do, mistakes get a plain hint, and there are !help, !pending and !cancel.
enum class ReplyMode { seed, clear };

}  // namespace bot
