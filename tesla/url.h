#pragma once
// URL pieces the client builds and reads: query escaping, query parsing, the loopback rule for
// plain http, and masking of secrets before a URL reaches an error text.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "tesla/http_transport.h"
#include "tesla/settings.h"

namespace tesla {

// RFC 3986: unreserved characters stay, every other byte becomes %XX (upper-case hex).
std::string escapeQueryValue(std::string_view value);
// "a=1&b=2" with keys and values escaped; also the application/x-www-form-urlencoded body.
std::string encodeFields(const Fields& fields);
// Percent-decoding, with '+' read as a blank as forms do. Malformed escapes stay as they are.
std::string unescapeQueryValue(std::string_view value);

// The query of a URL (after '?', before '#') as key -> value; a repeated key keeps its first value.
std::map<std::string, std::string> parseQuery(std::string_view url);

// The URL with the values of secret query keys (password, code, code_verifier, tokens)
// replaced by "*****".
std::string redactUrl(std::string_view url);

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // as in the URL, IPv6 in brackets
  std::string port;    // empty when the URL names none
  std::string path;
};

base::Result<UrlParts> splitUrl(std::string_view url);
// `reference` resolved against `base`, as a browser follows a Location header.
base::Result<std::string> resolveUrl(std::string_view base, std::string_view reference);
// "scheme://host[:port]" of a URL.
base::Result<std::string> originOf(std::string_view url);

// A base address without the slashes at its end, so paths can be appended.
std::string withoutTrailingSlash(std::string url);

// https, or http to a loopback host (base/loopback.h); anything else fails with a text that says
// why.
base::Result<> checkSecureUrl(std::string_view url);
// Both base addresses by checkSecureUrl; the error is the first refusal's.
[[nodiscard]] base::Result<> checkEndpoints(const Endpoints& endpoints);

// Endpoints that have passed checkEndpoints. A factory that builds a client for every command
// keeps the last ones, so that the same two addresses are not parsed again each time.
class CheckedEndpoints {
 public:
  // Fails as checkEndpoints does, the text led by "Tesla endpoint: ".
  [[nodiscard]] static base::Result<CheckedEndpoints> check(Endpoints endpoints);
  // `endpoints` taken as checked, without a parse, when their addresses are `earlier`'s.
  [[nodiscard]] static std::optional<CheckedEndpoints> sameAddresses(
      const CheckedEndpoints& earlier, const Endpoints& endpoints);

  const Endpoints& endpoints() const { return endpoints_; }

 private:
  explicit CheckedEndpoints(Endpoints endpoints) : endpoints_(std::move(endpoints)) {}
  Endpoints endpoints_;
};

// A short word of letters, digits, "_", "-" and "." such as an OAuth error code: safe to quote in
// an error text, where anything else a server sends back might forge or break a log line.
bool isCodeWord(std::string_view text);

}  // namespace tesla
