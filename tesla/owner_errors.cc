#include "tesla/internal/owner_errors.h"

#include "base/json_text.h"
#include "base/text.h"
#include "tesla/internal/tesla_said.h"

namespace tesla {

std::string replyErrorText(const HttpResponse& reply) {
  const auto doc = base::parseJson(reply.body);
  if (doc.is_discarded() || !doc.is_object()) return {};
  const auto error = doc.find("error");
  return error != doc.end() && error->is_string() ? error->get<std::string>() : std::string();
}

namespace {

// Retry-After is seconds or an HTTP date ("Wed, 21 Oct 2026 07:28:00 GMT"); anything else is not
// repeated.
bool isRetryAfter(std::string_view v) {
  if (base::allDigits(v) && v.size() <= 12) return true;
  if (v.size() != 29 || v.substr(3, 2) != ", " || !v.ends_with(" GMT")) return false;
  for (const char c : v) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == ' ' || c == ',' || c == ':';
    if (!ok) return false;
  }
  return true;
}

// The owner API's own plain-text form, "Retry in 45363 seconds", without a line end; empty for
// any other body.
std::string_view retryText(std::string_view v) {
  constexpr std::string_view kStart = "Retry in ";
  constexpr std::string_view kEnd = " seconds";
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r' || v.back() == ' ')) {
    v.remove_suffix(1);
  }
  const bool matches =
      v.size() > kStart.size() + kEnd.size() && v.size() < 60 && v.starts_with(kStart) &&
      v.ends_with(kEnd) &&
      base::allDigits(v.substr(kStart.size(), v.size() - kStart.size() - kEnd.size()));
  return matches ? v : std::string_view();
}

// "; Retry-After: …" when the reply's header says when to ask again, else `otherwise`.
std::string retryAfterText(const HttpResponse& reply, const std::string& otherwise) {
  const std::string after = reply.header("Retry-After");
  return isRetryAfter(after) ? "; Retry-After: " + after : otherwise;
}

// When Tesla says to try again: the Retry-After header, else the seconds of the owner API's own
// "Retry in N seconds"; empty when neither says.
std::string retryAfterValue(const HttpResponse& reply) {
  std::string after = reply.header("Retry-After");
  if (isRetryAfter(after)) return after;
  std::string_view retry = retryText(reply.body);
  if (retry.empty()) return {};
  retry.remove_prefix(std::string_view("Retry in ").size());
  return std::string(retry.substr(0, retry.find(' ')));
}

bool isPausedAccount(std::string_view error) {
  return error.find("EXCEEDED_LIMIT") != std::string_view::npos;
}

bool isUnavailableCar(std::string_view error) {
  return error.find("vehicle unavailable") != std::string_view::npos;
}

constexpr std::string_view kSignedOnly = "this car takes only signed commands";
constexpr std::string_view kSigningReadme = "see the README on the signing proxy";
constexpr std::string_view kAsleep = ": the car is asleep or offline (the bot does not wake it)";

// The one reading of a failed reply: its text, cause and detail, from the status and `said`, the
// reply's own `error` text (parsed once by the caller).
base::Error describe(const HttpResponse& reply, const std::string& said) {
  base::Error error{statusText(reply)};
  std::string explanation;
  switch (reply.status) {
    case 401:
      error.cause = base::Cause::linkRefused;
      break;
    case 403:
      if (said.find("Tesla Vehicle Command Protocol required") != std::string::npos) {
        error.cause = base::Cause::signedOnly;
        explanation = ": " + std::string(kSignedOnly) +
                      " (Tesla Vehicle Command Protocol required); " + std::string(kSigningReadme);
      } else if (said.starts_with("forbidden")) {
        error.cause = base::Cause::linkRefused;
        explanation = ": Tesla refused the token; the team must link its Tesla account again";
      } else if (isPausedAccount(said)) {
        // Tesla's answer to an account over its usage limits (Fleet billing, or too many
        // requests); reported without a Retry-After so far.
        error.cause = base::Cause::accountPaused;
        error.detail = retryAfterValue(reply);
        explanation = ": Tesla has paused the account for exceeding its limits" +
                      retryAfterText(reply, "; no Retry-After given, try again later");
      }
      break;
    case 408:
      error.cause = base::Cause::carAsleep;
      explanation = kAsleep;
      break;
    case 429: {
      // The header first; the owner API's own body text when there is none.
      error.cause = base::Cause::rateLimited;
      error.detail = retryAfterValue(reply);
      const std::string_view retry = retryText(reply.body);
      explanation = ": Tesla limits the requests" +
                    retryAfterText(reply, retry.empty() ? "; no Retry-After given"
                                                        : "; " + std::string(retry));
      break;
    }
    case 500:
      // Tesla's signing proxy turns the car's 408 into a 500 that says so.
      if (isUnavailableCar(said)) {
        error.cause = base::Cause::carAsleep;
        explanation = kAsleep;
      }
      break;
    default:
      break;
  }
  // Where the status says all the bot can tell, Tesla's (or a signing proxy's) own words follow.
  error.message += explanation.empty() ? teslaSaid(said) : explanation;
  return error;
}

}  // namespace

std::string ownerFailure(const HttpResponse& reply) {
  return ownerError(reply).message;
}

base::Error ownerError(const HttpResponse& reply) {
  return describe(reply, replyErrorText(reply));
}

base::Error commandRefusalError(std::string_view reason) {
  return {commandRefusal(reason),
          reason == "unsigned_cmds_hardlocked" ? base::Cause::signedOnly : base::Cause::carRefused,
          std::string(reason)};
}

std::string commandRefusal(std::string_view reason) {
  std::string text(reason);
  // The Fleet API's answer to an unsigned command for a car that takes signed ones only.
  if (reason == "unsigned_cmds_hardlocked") {
    text += ": " + std::string(kSignedOnly) + "; " + std::string(kSigningReadme);
  }
  return text;
}

}  // namespace tesla
