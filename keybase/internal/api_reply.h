#pragma once
// Turning one run of `keybase ... api` into the reply's "result" or an error value.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "os/process.h"

namespace keybase {

// The runner's records, under the names the reply reader has always used for them.
using os::ExitStatus;
using os::ProcessResult;

// The "result" of a {"result":...} reply. Failures, each with a text that says what happened
// and never holds the request (it may carry a password or a token) or the reply's other
// contents:
// - an {"error":{"code","message"}} reply: the message (a code in `successCodes` is success
//   instead, with a null result);
// - an exit status other than 0: "<label> exited with status 2: <first line of its stderr>";
// - output that is not such a reply.
[[nodiscard]] base::Result<nlohmann::json> readReply(
    std::string_view label, const ProcessResult& run,
    std::initializer_list<std::int64_t> successCodes = {});
// The same, with the reply object parsed already (by parseReply, say).
[[nodiscard]] base::Result<nlohmann::json> readReply(
    std::string_view label, nlohmann::json reply, const ProcessResult& run,
    std::initializer_list<std::int64_t> successCodes = {});

// The reply in a run's output: the whole output, or failing that its last line (in case the
// program put a notice before it). Discarded when neither is JSON.
nlohmann::json parseReply(std::string_view out);
// An object with "result" or "error": a reply of the program's, to some request.
bool isReplyObject(const nlohmann::json& reply);
// The JSON-RPC id the reply copied from its request; nothing when it has none.
std::optional<std::int64_t> replyId(const nlohmann::json& reply);

}  // namespace keybase
