#pragma once
// HttpTransport over libcurl. With Connections, each request borrows a kept handle (and its open
// connections) from the process's pool and gives it back; without, the transport owns one handle
// for all its requests (its connections and, when asked for, its in-memory cookies stay), so one
// transport belongs to one thread at a time either way.
//
// A request is sent once: when a kept connection closes after a POST was written, libcurl would
// send it again on a fresh connection, so a command could reach the car twice; instead the POST
// fails. A GET may go once more, on a fresh connection.
#include <chrono>
#include <memory>
#include <string>

#include "base/result.h"
#include "tesla/connections.h"
#include "tesla/http_transport.h"
#include "tesla/settings.h"

namespace tesla {

// Calls curl_global_init once. The first transport calls it too; with a libcurl whose global
// set-up is not thread-safe, main must call it before starting any thread.
base::Result<> globalInit();
bool globalInitIsThreadSafe();

struct CurlOptions {
  std::chrono::milliseconds connectTimeout = Settings{}.connectTimeout;
  std::chrono::milliseconds requestTimeout = Settings{}.requestTimeout;
  bool keepCookies = false;                   // the sign-in needs its session cookie across steps
  std::size_t maxBodyBytes = kMaxReplyBytes;  // a larger reply is a failure, not unbounded memory
  TlsVersion tlsMinimum = Settings{}.tlsMinimum;
  // A PEM file of certificates trusted, instead of the system's, for URLs of `caFileOrigin`
  // ("https://host:port" as originOf gives it) only. Certificates are checked either way.
  std::string caFile;
  std::string caFileOrigin;
  // Kept handles shared with other transports; not with keepCookies, whose cookies must stay
  // with this transport alone.
  std::shared_ptr<Connections> connections;
};

base::Result<std::unique_ptr<HttpTransport>> makeCurlTransport(const CurlOptions& options);

// The options a client's transport gets from its settings and the API's base, nothing else of
// `endpoints`.
CurlOptions clientCurlOptions(const Settings& settings, const Endpoints& endpoints);

}  // namespace tesla
