// A reply of the SSO token endpoint -> AuthToken, through requestToken over a canned HTTP reply.
// A 200 reply gives a token exactly when it is an object with a non-empty access_token string;
// the fields are the reply's strings; the expiry is now + expires_in, or none. Errors never
// show a token: they read the same whatever the tokens hold, and carry no control character.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "fuzz/canned_transport.h"
#include "fuzz/check.h"
#include "tesla/internal/token_request.h"

namespace {

using nlohmann::json;

constexpr const char* kTokenUrl = "https://auth.fuzz.invalid/oauth2/v3/token";

base::Result<tesla::AuthToken> request(int status, std::string body) {
  std::vector<tesla::HttpRequest> seen;
  fuzz::CannedTransport transport(fuzz::reply(status, std::move(body)), seen);
  auto token = tesla::requestToken(transport, kTokenUrl, tesla::refreshGrant("fuzz-refresh-token"),
                                   tesla::Settings{});
  fuzz::check(seen.size() == 1 && seen[0].method == "POST" && seen[0].url == kTokenUrl,
              "one POST to the token URL");
  return token;
}

std::string stringOf(const json& doc, const char* key) {
  const auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The error with each token string of the reply swapped for another must read the same.
void checkNoTokenInError(int status, const json& doc, std::string_view body,
                         const std::string& error) {
  if (doc.is_discarded() || !doc.is_object() || fuzz::jsonDepth(body) > 64) return;
  for (const char* key : {"access_token", "refresh_token", "id_token"}) {
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_string() || it->get<std::string>().empty()) continue;
    json swapped = doc;
    swapped[key] = "swapped-" + std::to_string(it->get<std::string>().size());
    const auto again = request(status, base::jsonText(swapped));
    fuzz::check(!again.has_value() && again.error().message == error,
                "an error reads the same whatever the tokens hold");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(fuzz::asText(data, size));
  const json doc = json::parse(body, nullptr, false);

  const auto refused = request(401, body);
  fuzz::check(!refused.has_value(), "a status other than 200 fails");
  fuzz::check(refused.error().message.starts_with("Tesla token request failed: 401 Unauthorized"),
              "the failure names the status");
  fuzz::check(!fuzz::hasControlChar(refused.error().message), "no control character in an error");
  checkNoTokenInError(401, doc, body, refused.error().message);

  const auto before = base::WallTime::now();
  const auto token = request(200, body);
  const auto after = base::WallTime::now();
  const bool usable =
      !doc.is_discarded() && doc.is_object() && !stringOf(doc, "access_token").empty();
  fuzz::check(token.has_value() == usable, "a token exactly from an object with an access_token");
  if (!token) {
    fuzz::check(!fuzz::hasControlChar(token.error().message), "no control character in an error");
    checkNoTokenInError(200, doc, body, token.error().message);
    return 0;
  }
  fuzz::check(token->AccessToken == stringOf(doc, "access_token"), "access_token as given");
  fuzz::check(token->TokenType == stringOf(doc, "token_type"), "token_type as given");
  fuzz::check(token->RefreshToken == stringOf(doc, "refresh_token"), "refresh_token as given");
  const auto expiresIn = doc.find("expires_in");
  if (expiresIn == doc.end() || !expiresIn->is_number() || !(expiresIn->get<double>() > 0)) {
    fuzz::check(token->Expiry.isZero(), "no expiry without a positive expires_in");
  } else if (!token->Expiry.isZero()) {
    const auto lifetime = std::chrono::nanoseconds(
        static_cast<std::int64_t>(std::min(expiresIn->get<double>(), 3.2e9) * 1e9));
    fuzz::check(before.plus(lifetime - std::chrono::seconds(1)) <= token->Expiry &&
                    token->Expiry <= after.plus(lifetime + std::chrono::seconds(1)),
                "the expiry is now + expires_in");
  }
  return 0;
}
