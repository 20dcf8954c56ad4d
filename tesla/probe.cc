#include "tesla/probe.h"

#include "tesla/curl_transport.h"
#include "tesla/settings.h"
#include "tesla/url.h"

namespace tesla {

base::Result<int> probeHost(const std::string& baseUrl, std::chrono::milliseconds timeout) {
  if (auto secure = checkSecureUrl(baseUrl); !secure) return std::unexpected(secure.error());
  auto transport = makeCurlTransport({.connectTimeout = timeout, .requestTimeout = timeout});
  if (!transport) return std::unexpected(transport.error());
  const Settings settings;
  auto reply = (*transport)
                   ->send({.url = withoutTrailingSlash(baseUrl) + "/",
                           .headers = {{"User-Agent", settings.userAgent}}});
  if (!reply) return std::unexpected(reply.error());
  return reply->status;
}

}  // namespace tesla
