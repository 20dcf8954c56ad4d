/*
 * Holds the transport-independent helpers for replies: a size check around any transport's send,
 * header lookup, and status lines for messages. sendBounded passes transport failures and replies
 * within the limit through unchanged. statusText prefers the server's own reason phrase and falls
 * back on the standardReason table.
 */
#include "tesla/http_transport.h"

#include <algorithm>
#include <cctype>

#include "tesla/url.h"

namespace tesla {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // Texts of different length compare unequal. The unsigned char parameters matter: std::tolower
  // is undefined for negative values, which a plain char above 0x7F can be.
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

base::Result<HttpResponse> sendBounded(HttpTransport& transport, const HttpRequest& request) {
  auto reply = transport.send(request);
  // The size is tested once the transport has returned the whole body, so this bounds what callers
  // parse, not what the transport reads. A body of exactly kMaxReplyBytes passes.
  if (reply && reply->body.size() > kMaxReplyBytes) {
    // The URL goes through redactUrl because this text may end up in a log.
    return base::fail(request.method + " " + redactUrl(request.url) + ": the reply is over " +
                      std::to_string(kMaxReplyBytes) + " bytes");
  }
  return reply;
}

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return {};
}

std::string_view standardReason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 415:
      return "Unsupported Media Type";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      // An unlisted code has no phrase, and statusText then gives the number alone: 418 without a
      // reason reads "418", with no trailing blank.
      return "";
  }
}

std::string statusText(const HttpResponse& response) {
  std::string text = std::to_string(response.status);
  // The view borrows from the response or from a string literal; both outlive its use here.
  const std::string_view reason =
      response.reason.empty() ? standardReason(response.status) : std::string_view(response.reason);
  if (!reason.empty()) {
    text += ' ';
    text += reason;
  }
  return text;
}

}  // namespace tesla
