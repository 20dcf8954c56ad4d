#pragma once
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "bot/context.h"
#include "tesla/sign_in.h"

namespace bot {

// Signs in to Tesla and returns the new token as the JSON text that is stored.
base::Result<std::string> login(const Context& ctx, const std::string& username,
                                const std::string& password);

// Exchanges a refresh token obtained elsewhere for a new token, returned as the JSON text that is
// stored; the same as a sign-in's.
base::Result<std::string> loginWithRefreshToken(const Context& ctx,
                                                const std::string& refreshToken);

// The multi-factor answer: always an empty device and passcode, so an account that needs a
// second factor cannot be linked.
base::Result<std::pair<tesla::MfaDevice, std::string>> noDevice(
    const std::vector<tesla::MfaDevice>& devices);

}  // namespace bot
