#pragma once
// The JSON around a signed command on the Fleet API: POST /api/1/vehicles/{VIN}/signed_command
// takes {"routable_message":"<base64>"}, and a 200 answers {"response":"<base64>"}.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tesla::vcp {

// Answers beyond this are refused unread: the car's messages are a few hundred bytes.
inline constexpr std::size_t kMaxAnswerBody = std::size_t{1} << 20;

std::string signedCommandBody(std::string_view message);
// The car's encoded RoutableMessage from a 200's body; fails, quoting none of it, when the body
// is not a JSON object whose "response" is a base64 text.
base::Result<std::string> signedCommandAnswer(std::string_view body);

}  // namespace tesla::vcp
