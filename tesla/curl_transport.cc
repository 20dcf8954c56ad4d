#include "tesla/curl_transport.h"

#include <curl/curl.h>

#include <mutex>

#include "base/text.h"
#include "tesla/url.h"

namespace tesla {

namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

struct Reply {
  HttpResponse response;
  std::size_t limit = 0;
  bool tooLarge = false;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& reply = *static_cast<Reply*>(user);
  const std::size_t bytes = size * count;
  if (reply.response.body.size() + bytes > reply.limit) {
    reply.tooLarge = true;
    return 0;  // makes curl stop with a write error
  }
  reply.response.body.append(data, bytes);
  return bytes;
}

using base::trim;

// Header lines arrive one by one, for every response of the exchange (a 100 Continue too), so a
// status line starts the header list afresh.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& response = static_cast<Reply*>(user)->response;
  const std::size_t bytes = size * count;
  const std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    response.headers.clear();
    response.reason.clear();
    // "HTTP/1.1 401 Unauthorized": the reason is what follows the code.
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      const auto second = line.find(' ', space + 1);
      if (second != std::string_view::npos) response.reason = trim(line.substr(second + 1));
    }
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    response.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return bytes;
}

class CurlTransport final : public HttpTransport {
 public:
  CurlTransport(EasyHandle handle, CurlOptions options)
      : handle_(std::move(handle)), options_(options) {}

  // The options that stay the same for every request. The handle is never reset between
  // requests: curl_easy_reset would drop the cookie engine's file list without freeing it.
  bool configure() {
    CURL* h = handle_.get();
    bool ok = curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2) == CURLE_OK;
    // HTTP/2 over TLS when the server offers it, HTTP/1.1 otherwise (and always for plain http).
    ok = ok && curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                                static_cast<long>(options_.connectTimeout.count())) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                                static_cast<long>(options_.requestTimeout.count())) == CURLE_OK;
    // A proxy from the environment must not see loopback traffic (tests, simulators).
    ok = ok && curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1") == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "") == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply_) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_HEADERDATA, &reply_) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText_) == CURLE_OK;
    if (options_.keepCookies) {
      // An empty file name turns the in-memory cookie engine on without reading any file.
      ok = ok && curl_easy_setopt(h, CURLOPT_COOKIEFILE, "") == CURLE_OK;
    }
    return ok;
  }

  base::Result<HttpResponse> send(const HttpRequest& request) override {
    CURL* h = handle_.get();
    const std::string where = request.method + " " + redactUrl(request.url);

    HeaderList headers;
    for (const auto& [name, value] : request.headers) {
      // A line break in a value (a doctored stored token, say) would smuggle in headers.
      if (name.find_first_of("\r\n:") != std::string::npos ||
          value.find_first_of("\r\n") != std::string::npos) {
        return base::fail("refusing a header with a line break: " + name);
      }
      if (!append(headers, name + ": " + value)) return base::fail("out of memory");
    }
    // No "Expect: 100-continue" round trip for bodies.
    if (!append(headers, "Expect:")) return base::fail("out of memory");

    reply_ = Reply{};
    reply_.limit = options_.maxBodyBytes;
    errorText_[0] = '\0';

    bool ok = curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
    if (request.method == "GET") {
      // Also drops what a previous POST set.
      ok = ok && curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
      ok = ok && curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr) == CURLE_OK;
    } else {
      ok = ok && curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK;
      ok = ok && curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                                  static_cast<curl_off_t>(request.body.size())) == CURLE_OK;
      ok = ok && curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK;
      const char* custom = request.method == "POST" ? nullptr : request.method.c_str();
      ok = ok && curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, custom) == CURLE_OK;
    }
    if (!ok) return base::fail(where + ": the HTTP library refused an option");

    const CURLcode code = curl_easy_perform(h);
    // The header list and the body die with this call; nothing may point at them afterwards.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    if (code != CURLE_OK) {
      if (reply_.tooLarge) {
        return base::fail(where + ": the reply is over " + std::to_string(reply_.limit) + " bytes");
      }
      const std::string detail = errorText_[0] != '\0' ? errorText_ : curl_easy_strerror(code);
      return base::fail(where + ": " + detail);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    reply_.response.status = static_cast<int>(status);
    return std::move(reply_.response);
  }

 private:
  static bool append(HeaderList& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    (void)list.release();  // `grown` holds the old nodes too
    list.reset(grown);
    return true;
  }

  EasyHandle handle_;
  CurlOptions options_;
  Reply reply_;  // the callbacks write here; it lives as long as the handle
  char errorText_[CURL_ERROR_SIZE] = {};
};

}  // namespace

base::Result<> globalInit() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK)
    return base::fail(std::string("curl_global_init: ") + curl_easy_strerror(result));
  return {};
}

bool globalInitIsThreadSafe() {
  return (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_THREADSAFE) != 0;
}

base::Result<std::unique_ptr<HttpTransport>> makeCurlTransport(const CurlOptions& options) {
  if (auto init = globalInit(); !init) return std::unexpected(init.error());
  EasyHandle handle(curl_easy_init());
  if (!handle) return base::fail("could not create an HTTP handle");
  auto transport = std::make_unique<CurlTransport>(std::move(handle), options);
  if (!transport->configure()) return base::fail("the HTTP library refused an option");
  return std::unique_ptr<HttpTransport>(std::move(transport));
}

}  // namespace tesla
