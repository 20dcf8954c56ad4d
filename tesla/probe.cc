/*
 * Sends one GET to the root of a base address, over a transport made for that call alone, and
 * returns whatever HTTP status comes back. An error means that the address was refused, the
 * transport could not be made or no reply arrived.
 */
#include "tesla/probe.h"

#include "tesla/curl_transport.h"
#include "tesla/settings.h"
#include "tesla/url.h"

namespace tesla {

// `timeout` bounds both the connecting and the whole request.
base::Result<int> probeHost(const std::string& baseUrl, std::chrono::milliseconds timeout,
                            TlsVersion tlsMinimum, const std::string& caFile) {
  if (auto secure = checkSecureUrl(baseUrl); !secure) return std::unexpected(secure.error());
  auto transport = makeCurlTransport({.connectTimeout = timeout,
                                      .requestTimeout = timeout,
                                      .tlsMinimum = tlsMinimum,
                                      .caFile = caFile,
                                      .caFileOrigin = originOf(baseUrl).value_or("")});
  if (!transport) return std::unexpected(transport.error());
  // Default settings, used here just for their User-Agent.
  const Settings settings;
  auto reply = (*transport)
                   ->send({.url = withoutTrailingSlash(baseUrl) + "/",
                           .headers = {{"User-Agent", settings.userAgent}}});
  if (!reply) return std::unexpected(reply.error());
  return reply->status;
}

}  // namespace tesla
