#include "tesla/curl_transport.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <mutex>
#include <optional>

#include "base/text.h"
#include "tesla/internal/connections.h"
#include "tesla/url.h"

namespace tesla {

namespace {

struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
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

// How often libcurl may start a request: it sends one again on a fresh connection when a kept one
// closed before any reply came. That is harmless for a read, but a command (a honk, a trunk) must
// never reach the car twice. Its own retry happens after the request was written, so refusing
// to rewind the body would not do: libcurl rewinds only a body it has sent, and most commands
// have none. Instead this callback, which libcurl calls before each attempt, refuses the second.
struct Attempts {
  int allowed = 1;
  int made = 0;
  bool refused = false;
};

int beforeAttempt(void* user, char*, char*, int, int) {
  auto& attempts = *static_cast<Attempts*>(user);
  if (attempts.made >= attempts.allowed) {
    attempts.refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  ++attempts.made;
  return CURL_PREREQFUNC_OK;
}

// Whether `url` is of `origin` ("scheme://host[:port]" as originOf gives it). A URL that starts
// with the origin's own text followed by nothing or by its path, query or fragment has that
// origin, since its authority ends there; that spares the parser for every request to the API's
// base. Any other URL is parsed, which also tells equal forms (an upper-case scheme, say).
bool ofOrigin(std::string_view url, std::string_view origin) {
  if (origin.empty()) return false;
  if (url.starts_with(origin)) {
    const std::string_view rest = url.substr(origin.size());
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') {
      return true;
    }
  }
  return originOf(url).value_or("") == origin;
}

// Installs the store parsed once for the process in each new TLS context, so a new connection
// does not parse the system's bundle again. The context takes a reference of its own.
CURLcode installStore(CURL*, void* sslContext, void* user) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), static_cast<X509_STORE*>(user));
  return CURLE_OK;
}

class CurlTransport final : public HttpTransport {
 public:
  // Without `connections`, the transport's own handle serves every request.
  CurlTransport(CurlOptions options, EasyHandle own)
      : options_(std::move(options)), own_(std::move(own)) {}

  // The handle of a transport without Connections is set up once and never reset between
  // requests: curl_easy_reset would drop the cookie engine's file list without freeing it.
  bool setUpOwn() {
    CURL* h = own_.get();
    // The built-in trust, to go back to after a request trusted for the API base only.
    char* value = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CAINFO, &value) == CURLE_OK && value) builtInCaFile_ = value;
    value = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CAPATH, &value) == CURLE_OK && value) builtInCaPath_ = value;
    bool ok = configure(h);
    if (options_.keepCookies) {
      // An empty file name turns the in-memory cookie engine on without reading any file.
      ok = ok && curl_easy_setopt(h, CURLOPT_COOKIEFILE, "") == CURLE_OK;
    }
    return ok;
  }

  base::Result<HttpResponse> send(const HttpRequest& request) override {
    // What a failure names; made only for one.
    const auto where = [&request] { return request.method + " " + redactUrl(request.url); };

    HeaderList headers;
    for (const auto& [name, value] : request.headers) {
      // A line break in a value (a doctored stored token, say) would smuggle in headers. One
      // search per character sought: find_first_of would search the set once per character of
      // a token a kilobyte or two long.
      const auto breaks = [](std::string_view text) {
        return text.find('\r') != std::string_view::npos ||
               text.find('\n') != std::string_view::npos;
      };
      if (breaks(name) || name.find(':') != std::string::npos || breaks(value)) {
        return base::fail("refusing a header with a line break: " + name);
      }
      if (!append(headers, name + ": " + value)) return base::fail("out of memory");
    }
    // No "Expect: 100-continue" round trip for bodies.
    if (!append(headers, "Expect:")) return base::fail("out of memory");

    std::optional<BorrowedHandle> borrowed;
    CURL* h = own_.get();
    if (options_.connections) {
      auto taken = borrowHandle(*options_.connections);
      if (!taken) return base::fail(where() + ": " + taken.error().message);
      borrowed.emplace(std::move(*taken));
      h = borrowed->get();
      if (!configure(h)) return base::fail(where() + ": the HTTP library refused an option");
    }

    reply_ = Reply{};
    reply_.limit = options_.maxBodyBytes;
    errorText_[0] = '\0';
    Attempts attempts{.allowed = request.method == "GET" ? 2 : 1};

    bool ok = curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, beforeAttempt) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_PREREQDATA, &attempts) == CURLE_OK;
    if (auto trust = setTrust(h, request.url); !trust) {
      return base::fail(where() + ": " + trust.error().message);
    }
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
    if (!ok) return base::fail(where() + ": the HTTP library refused an option");

    const CURLcode code = curl_easy_perform(h);
    // The header list, the body and the attempt count die with this call; nothing may point at
    // them afterwards (a borrowed handle is reset when it goes back).
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, nullptr);
    if (code != CURLE_OK) {
      if (reply_.tooLarge) {
        return base::fail(where() + ": the reply is over " + std::to_string(reply_.limit) +
                          " bytes");
      }
      if (attempts.refused) {
        return base::fail(where() +
                          ": the connection closed before a reply came; the request is not "
                          "sent again");
      }
      const std::string detail = errorText_[0] != '\0' ? errorText_ : curl_easy_strerror(code);
      return base::fail(base::Cause::unreachable, where() + ": " + detail);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    reply_.response.status = static_cast<int>(status);
    return std::move(reply_.response);
  }

 private:
  // The options every request has; a borrowed handle gets them afresh each time.
  bool configure(CURL* h) {
    bool ok = curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    const long tls =
        options_.tlsMinimum == TlsVersion::v1_2 ? CURL_SSLVERSION_TLSv1_2 : CURL_SSLVERSION_TLSv1_3;
    ok = ok && curl_easy_setopt(h, CURLOPT_SSLVERSION, tls) == CURLE_OK;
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
    return ok;
  }

  // Which certificates this request trusts. libcurl keeps connections and TLS sessions apart by
  // the CA file they were checked with, so one checked against the API base's own file is never
  // taken for a request that trusts the system's store, nor the other way round.
  base::Result<> setTrust(CURL* h, const std::string& url) {
    const bool own = !options_.caFile.empty() && ofOrigin(url, options_.caFileOrigin);
    bool ok = true;
    if (own) {
      ok = curl_easy_setopt(h, CURLOPT_CAINFO, options_.caFile.c_str()) == CURLE_OK;
      ok = ok && curl_easy_setopt(h, CURLOPT_CAPATH, nullptr) == CURLE_OK;
      ok = ok && curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, nullptr) == CURLE_OK;
    } else if (!options_.connections) {
      if (options_.caFile.empty()) return {};  // the built-in trust was never changed
      const char* file = builtInCaFile_.empty() ? nullptr : builtInCaFile_.c_str();
      const char* path = builtInCaPath_.empty() ? nullptr : builtInCaPath_.c_str();
      ok = curl_easy_setopt(h, CURLOPT_CAINFO, file) == CURLE_OK;
      ok = ok && curl_easy_setopt(h, CURLOPT_CAPATH, path) == CURLE_OK;
    } else if (url.starts_with("https:")) {
      // libcurl loads nothing itself; the process's store goes into each new TLS context.
      auto store = systemCaStore(*options_.connections);
      if (!store) return std::unexpected(store.error());
      ok = curl_easy_setopt(h, CURLOPT_CAINFO, nullptr) == CURLE_OK;
      ok = ok && curl_easy_setopt(h, CURLOPT_CAPATH, nullptr) == CURLE_OK;
      ok = ok && curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, installStore) == CURLE_OK;
      ok = ok && curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, *store) == CURLE_OK;
    }
    if (!ok) return base::fail("the HTTP library refused the certificate options");
    return {};
  }

  static bool append(HeaderList& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    (void)list.release();  // `grown` holds the old nodes too
    list.reset(grown);
    return true;
  }

  CurlOptions options_;
  EasyHandle own_;  // none with Connections
  std::string builtInCaFile_, builtInCaPath_;
  Reply reply_;  // the callbacks write here; it lives as long as the transport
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
  if (options.connections && !options.keepCookies) {
    return std::unique_ptr<HttpTransport>(std::make_unique<CurlTransport>(options, nullptr));
  }
  EasyHandle handle(curl_easy_init());
  if (!handle) return base::fail("could not create an HTTP handle");
  CurlOptions own = options;
  own.connections = nullptr;  // cookies never go into a shared handle
  auto transport = std::make_unique<CurlTransport>(std::move(own), std::move(handle));
  if (!transport->setUpOwn()) return base::fail("the HTTP library refused an option");
  return std::unique_ptr<HttpTransport>(std::move(transport));
}

CurlOptions clientCurlOptions(const Settings& settings, const Endpoints& endpoints) {
  CurlOptions options{.connectTimeout = settings.connectTimeout,
                      .requestTimeout = settings.requestTimeout,
                      .tlsMinimum = settings.tlsMinimum,
                      .connections = settings.connections};
  if (!settings.apiCaFile.empty()) {
    options.caFile = settings.apiCaFile;
    options.caFileOrigin = originOf(withoutTrailingSlash(endpoints.apiBase)).value_or("");
  }
  return options;
}

}  // namespace tesla
