/*
 * Wraps an encoded command in the JSON request body and unwraps the answer's base64 text back to
 * bytes. The decoded bytes are returned without a look at their message structure.
 */
#include "tesla/vcp/fleet_body.h"

#include "base/base64.h"
#include "base/json_text.h"

namespace tesla::vcp {

std::string signedCommandBody(std::string_view message) {
  // Base64 needs no escaping in JSON.
  return R"({"routable_message":")" + base::base64Encode(message) + "\"}";
}

base::Result<std::string> signedCommandAnswer(std::string_view body) {
  // Checked before parsing, so an oversized body costs no JSON work.
  if (body.size() > kMaxAnswerBody) return base::fail("the signed command's answer is too long");
  const auto json = base::parseJson(body);
  if (json.is_discarded() || !json.is_object()) {
    return base::fail("the signed command's answer is not a JSON object");
  }
  const auto it = json.find("response");
  // The end check must come first, since end() may not be dereferenced.
  if (it == json.end() || !it->is_string()) {
    return base::fail("the signed command's answer has no \"response\" text");
  }
  auto bytes = base::base64Decode(it->get_ref<const std::string&>());
  if (!bytes) return base::fail("the signed command's answer is not base64");
  return std::move(*bytes);
}

}  // namespace tesla::vcp
