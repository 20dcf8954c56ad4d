#pragma once
// A TeslaClient whose every request gets the same canned reply, so a fuzz target can feed the
// client's reply handling through its one HTTP seam. The requests are kept for checks.
#include <memory>
#include <utility>
#include <vector>

#include "fuzz/check.h"
#include "tesla/client.h"
#include "tesla/http_transport.h"

namespace fuzz {

inline constexpr const char* kApiBase = "https://owner-api.fuzz.invalid";
inline constexpr const char* kAccessToken = "fuzz-access-token";

class CannedTransport : public tesla::HttpTransport {
 public:
  CannedTransport(tesla::HttpResponse reply, std::vector<tesla::HttpRequest>& seen)
      : reply_(std::move(reply)), seen_(seen) {}

  base::Result<tesla::HttpResponse> send(const tesla::HttpRequest& request) override {
    seen_.push_back(request);
    return reply_;
  }

 private:
  tesla::HttpResponse reply_;
  std::vector<tesla::HttpRequest>& seen_;
};

// An access token that never expires, so no request goes to renew it.
inline tesla::TeslaClient cannedClient(tesla::HttpResponse reply,
                                       std::vector<tesla::HttpRequest>& seen,
                                       tesla::Settings settings = {}) {
  tesla::AuthToken token{
      .AccessToken = kAccessToken, .TokenType = "bearer", .RefreshToken = {}, .Expiry = {}};
  auto client = tesla::TeslaClient::fromToken(
      std::move(token),
      tesla::Endpoints{.authBase = "https://auth.fuzz.invalid", .apiBase = kApiBase, .fleet = {}},
      std::move(settings), std::make_unique<CannedTransport>(std::move(reply), seen));
  check(client.has_value(), "a client over the canned transport");
  return std::move(*client);
}

inline tesla::HttpResponse reply(int status, std::string body) {
  return tesla::HttpResponse{
      .status = status, .reason = {}, .headers = {}, .body = std::move(body)};
}

// Every request carries the bearer token, and only the expected number went out.
inline void checkRequests(const std::vector<tesla::HttpRequest>& seen, std::string_view method,
                          std::string_view url) {
  check(seen.size() == 1, "exactly one request per call");
  check(seen[0].method == method, "request method");
  check(seen[0].url == url, "request URL");
  bool bearer = false;
  for (const auto& [name, value] : seen[0].headers) {
    if (name == "Authorization") bearer = value == std::string("Bearer ") + kAccessToken;
  }
  check(bearer, "bearer token sent");
}

}  // namespace fuzz
