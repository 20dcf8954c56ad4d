#pragma once
// The one seam between the client and HTTP: a request in, a reply or a transport failure out.
// Tests put a recording fake behind it; the real one is libcurl (curl_transport.h).
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tesla {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Fields headers;
  std::string body;
};

struct HttpResponse {
  int status = 0;
  std::string reason;  // as the server sent it; empty over HTTP/2
  Fields headers;
  std::string body;

  // The first header of that name, compared without case; empty when absent.
  std::string header(std::string_view name) const;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Any HTTP status is a reply; only a request that got no complete reply is an error. Redirects
  // are never followed. The error text may quote the URL, with its secrets masked.
  virtual base::Result<HttpResponse> send(const HttpRequest& request) = 0;
};

// The largest reply body the client reads: Tesla's largest replies (vehicle_data) are a few
// kilobytes, and a reply is held whole in memory while it is parsed.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{1} << 20;

// transport.send, with a reply body over kMaxReplyBytes refused as a failure that says so,
// whatever transport it came from.
[[nodiscard]] base::Result<HttpResponse> sendBounded(HttpTransport& transport,
                                                     const HttpRequest& request);

// "401 Unauthorized": the code and the reason phrase, the standard phrase when the server gave
// none.
std::string statusText(const HttpResponse& response);
std::string_view standardReason(int status);

}  // namespace tesla
