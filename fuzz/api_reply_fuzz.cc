// The output of one `keybase chat|kvstore api` run -> the reply's "result" or an error. Each input
// is the program's standard output, read as if the run exited 0 and as if it failed (exited 2 or
// was killed, with the same bytes on standard error), each with and without a success code.
// A reply nesting deeper than base::kMaxJsonDepth is read as no reply at all.
// Checked: which of result and error comes out, the error's wording where the contract fixes it,
// that an error quoting standard error stays short and that the reply's result never shows in an
// error text.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/text.h"
#include "fuzz/check.h"
#include "keybase/internal/api_reply.h"

namespace {

using nlohmann::json;

constexpr std::string_view kLabel = "keybase kvstore api";
constexpr std::int64_t kSuccessCode = 2762;

using base::trim;

// A text nesting deeper than the reader's limit is no JSON to it.
json parsedWithin(std::string_view text) {
  if (fuzz::jsonDepth(text) > base::kMaxJsonDepth) return json(json::value_t::discarded);
  return json::parse(text, nullptr, false);
}

// The reply is the whole output or, failing that, its last line.
json replyOf(std::string_view out) {
  out = trim(out);
  json reply = parsedWithin(out);
  if (!reply.is_discarded()) return reply;
  const auto nl = out.rfind('\n');
  if (nl == std::string_view::npos) return reply;
  return parsedWithin(trim(out.substr(nl + 1)));
}

void checkRun(const keybase::ProcessResult& run, const json& reply, bool withSuccessCode) {
  const auto result = withSuccessCode ? keybase::readReply(kLabel, run, {kSuccessCode})
                                      : keybase::readReply(kLabel, run);
  const bool isObject = !reply.is_discarded() && reply.is_object();
  const auto error = isObject ? reply.find("error") : reply.end();

  if (isObject && error != reply.end() && !error->is_null()) {
    std::int64_t code = 0;
    std::string message;
    if (error->is_object()) {
      const auto c = error->find("code");
      if (c != error->end() && c->is_number_integer()) code = c->get<std::int64_t>();
      const auto m = error->find("message");
      if (m != error->end() && m->is_string()) message = m->get<std::string>();
    }
    if (withSuccessCode && code == kSuccessCode) {
      fuzz::check(result.has_value() && result->is_null(), "a success code gives a null result");
      return;
    }
    fuzz::check(!result.has_value(), "an error reply fails");
    if (message.empty()) {
      fuzz::check(result.error().message ==
                      std::string(kLabel) + " failed with error code " + std::to_string(code),
                  "an error without a message names its code");
    } else {
      fuzz::check(result.error().message == message, "an error reply fails with its message");
    }
    return;
  }

  if (!run.status.success()) {
    fuzz::check(!result.has_value(), "a failed run fails");
    const std::string head = std::string(kLabel) + " " + run.status.describe();
    const std::string& text = result.error().message;
    fuzz::check(text.starts_with(head), "a failed run names the program and its status");
    fuzz::check(text.size() <= head.size() + 2 + 500, "at most 500 characters of standard error");
    if (text.size() > head.size()) {
      const std::string_view line = std::string_view(text).substr(head.size() + 2);
      fuzz::check(!fuzz::contains(line, "\n"), "only the first line of standard error");
    }
    return;
  }

  const auto found = isObject ? reply.find("result") : reply.end();
  if (found != reply.end()) {
    fuzz::check(result.has_value(), "a result reply succeeds");
    // Compared by shape only: a deep comparison would recurse as deep as the reply nests.
    fuzz::check(result->type() == found->type() && result->size() == found->size(),
                "the result as the reply has it");
    return;
  }
  fuzz::check(!result.has_value(), "a reply without result fails");
  const std::string expected =
      std::string(kLabel) +
      (trim(run.stdoutText).empty() ? " gave no reply" : " gave an unexpected reply");
  fuzz::check(result.error().message == expected, "an unexpected reply says so");
}

// An error text may quote the reply's error message but nothing else of it: a result (it may be
// a stored token) must not show. So the error must read the same when a string result is swapped
// for another. (Re-encoding recurses, so only shallow replies.)
void checkNoLeak(const keybase::ProcessResult& run) {
  if (fuzz::jsonDepth(run.stdoutText) > 64) return;
  json reply = replyOf(run.stdoutText);
  if (reply.is_discarded() || !reply.is_object()) return;
  const auto found = reply.find("result");
  if (found == reply.end() || !found->is_string()) return;
  const auto result = keybase::readReply(kLabel, run);
  if (result.has_value()) return;
  *found = "swapped-" + std::to_string(found->get<std::string>().size());
  keybase::ProcessResult swapped = run;
  swapped.stdoutText = base::jsonText(reply);
  const auto again = keybase::readReply(kLabel, swapped);
  fuzz::check(!again.has_value() && again.error().message == result.error().message,
              "an error reads the same whatever the result holds");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string out(fuzz::asText(data, size));
  const json reply = replyOf(out);
  // A clean exit, and a failed one: an exit status or a signal by the input's length.
  const keybase::ExitStatus failure = size % 2 == 0 ? keybase::ExitStatus{.code = 2, .signal = 0}
                                                    : keybase::ExitStatus{.code = 0, .signal = 9};
  for (const keybase::ExitStatus status : {keybase::ExitStatus{.code = 0, .signal = 0}, failure}) {
    const keybase::ProcessResult run{
        .status = status, .stdoutText = out, .stderrText = status.success() ? std::string() : out};
    checkRun(run, reply, false);
    checkRun(run, reply, true);
    // Standard error would show the reply itself: left empty for this check.
    checkNoLeak(keybase::ProcessResult{.status = status, .stdoutText = out, .stderrText = {}});
  }
  return 0;
}
