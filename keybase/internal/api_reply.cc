/*
 * Judges a run by fixed precedence: a non-null error in the output outranks the exit status, and a
 * bad exit status outranks a result. The shorter readReply overload parses stdout and passes the
 * JSON to the longer one, which makes that decision. The functions share no state.
 */
#include "keybase/internal/api_reply.h"

#include <algorithm>
#include <string>

#include "base/json_text.h"
#include "base/text.h"

namespace keybase {

namespace {

using nlohmann::json;

constexpr std::size_t kMaxStderrShown = 500;

using base::trim;

std::string firstLine(std::string_view text) {
  // With no newline, nl is npos and substr keeps the whole text; the length cap counts bytes.
  text = trim(text);
  const auto nl = text.find('\n');
  std::string_view line = trim(text.substr(0, nl));
  return std::string(line.substr(0, kMaxStderrShown));
}

}  // namespace

json parseReply(std::string_view out) {
  out = trim(out);
  json reply = base::parseJson(out);
  if (!reply.is_discarded()) return reply;
  // For a notice line followed by {"result":1}, the whole text fails to parse but the part after
  // the last newline succeeds.
  const auto nl = out.rfind('\n');
  if (nl == std::string_view::npos) return reply;
  return base::parseJson(trim(out.substr(nl + 1)));
}

bool isReplyObject(const json& reply) {
  return !reply.is_discarded() && reply.is_object() &&
         (reply.contains("result") || reply.contains("error"));
}

std::optional<std::int64_t> replyId(const json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto id = reply.find("id");
  if (id == reply.end() || !id->is_number_integer()) return std::nullopt;
  return id->get<std::int64_t>();
}

base::Result<json> readReply(std::string_view label, const ProcessResult& run,
                             std::initializer_list<std::int64_t> successCodes) {
  return readReply(label, parseReply(run.stdoutText), run, successCodes);
}

base::Result<json> readReply(std::string_view label, json reply, const ProcessResult& run,
                             std::initializer_list<std::int64_t> successCodes) {
  const bool isObject = !reply.is_discarded() && reply.is_object();

  if (isObject) {
    const auto error = reply.find("error");
    // A null error counts as none, while a non-object one, such as a bare string, still fails,
    // with code 0 and the generic message.
    if (error != reply.end() && !error->is_null()) {
      std::int64_t code = 0;
      std::string message;
      if (error->is_object()) {
        if (const auto c = error->find("code"); c != error->end() && c->is_number_integer())
          code = c->get<std::int64_t>();
        if (const auto m = error->find("message"); m != error->end() && m->is_string())
          message = m->get<std::string>();
      }
      // Code 0 also means absent or not an integer, so it never matches successCodes.
      if (code != 0 &&
          std::find(successCodes.begin(), successCodes.end(), code) != successCodes.end())
        return json();
      if (message.empty())
        message = std::string(label) + " failed with error code " + std::to_string(code);
      return base::fail(std::move(message));
    }
  }
  // Checked before the result, so output from a failed run is not taken as success.
  if (!run.status.success()) {
    std::string text = std::string(label) + " " + run.status.describe();
    if (std::string line = firstLine(run.stderrText); !line.empty()) text += ": " + line;
    return base::fail(std::move(text));
  }
  if (isObject) {
    // A null result is still a success; only a missing key falls through to the failures below.
    if (const auto result = reply.find("result"); result != reply.end())
      return std::move(*result);  // a copy of a deeply nested reply would recurse as deep
  }
  if (trim(run.stdoutText).empty()) return base::fail(std::string(label) + " gave no reply");
  return base::fail(std::string(label) + " gave an unexpected reply");
}

}  // namespace keybase
