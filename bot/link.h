#pragma once
// `corvane link TEAM`: links a Tesla account to a team from the bot's machine, for people who can
// sign in to Tesla only in a browser. It prints Tesla's sign-in address (PKCE, the redirect URI
// of CORVANE_TESLA_LINK_REDIRECT_URI), reads from standard input the address the browser ended
// on, or a refresh token instead, exchanges it and stores the token in TEAM's "authtok" through
// the keybase program, as the bot's own linking does.
#include <string>
#include <vector>

namespace bot {

// 0 once the token is stored; otherwise a sentence on standard error and 1 (the link failed),
// kUsageStatus (a setting cannot be used) or 255 (keybase is not signed in).
int runLink(const std::vector<std::string>& operands);

}  // namespace bot
