#pragma once
// HttpTransport over one libcurl easy handle. The handle is reused for every request (its
// connections and, when asked for, its in-memory cookies stay), so one transport belongs to one
// thread at a time.
#include <chrono>
#include <memory>
#include <string>

#include "base/result.h"
#include "tesla/http_transport.h"

namespace tesla {

// Calls curl_global_init once. The first transport calls it too; with a libcurl whose global
// set-up is not thread-safe, main must call it before starting any thread.
base::Result<> globalInit();
bool globalInitIsThreadSafe();

struct CurlOptions {
  std::chrono::milliseconds connectTimeout{10'000};
  std::chrono::milliseconds requestTimeout{30'000};
  bool keepCookies = false;                   // the sign-in needs its session cookie across steps
  std::size_t maxBodyBytes = kMaxReplyBytes;  // a larger reply is a failure, not unbounded memory
};

base::Result<std::unique_ptr<HttpTransport>> makeCurlTransport(const CurlOptions& options);

}  // namespace tesla
