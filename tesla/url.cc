#include "tesla/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include "base/loopback.h"

namespace tesla {

namespace {

// Handles and strings from libcurl have to go back through its own free functions, not delete.
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// ASCII only, whatever the locale says about other bytes.
bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Returns -1 for anything but a hex digit; unescapeQueryValue tests for that before it does
// arithmetic with the result.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes above 0x7F would be as a signed char.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Visits each "key=value" piece of a query, with the piece's bounds in `query`.
template <class F>
void forEachPair(std::string_view query, F&& visit) {
  std::size_t start = 0;
  // The last piece sets start to size + 1, which ends the loop. Empty pieces are skipped:
  // "a=1&&b=2" gives visits at 0 and 5.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) visit(piece, start);
    start = end + 1;
  }
}

// Splits off the query of a URL: [begin, end) in `url`, or npos when there is none.
std::pair<std::size_t, std::size_t> queryBounds(std::string_view url) {
  const std::size_t hash = url.find('#');
  const std::size_t question = url.find('?');
  // npos is the largest value, so without a '#' the comparison is false and the query counts. A
  // '?' after the '#' belongs to the fragment. For "/cb?code=x#f" the bounds are 4 and 10.
  if (question == std::string_view::npos || question > hash) return {std::string_view::npos, 0};
  return {question + 1, hash == std::string_view::npos ? url.size() : hash};
}

base::Result<UrlHandle> parse(std::string_view url) {
  UrlHandle handle(curl_url());
  if (!handle) return base::fail("out of memory parsing a URL");
  const std::string text(url);
  // The flag lets schemes unknown to libcurl through, so that checkSecureUrl can refuse them with
  // its own message.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return base::fail("not a valid absolute URL: \"" + redactUrl(url) + "\"");
  }
  return handle;
}

std::string part(CURLU* handle, CURLUPart which) {
  char* raw = nullptr;
  // A part the URL lacks is an error code to libcurl and an empty text here, which is how a
  // missing port comes out empty.
  if (curl_url_get(handle, which, &raw, 0) != CURLUE_OK) return {};
  const CurlString owned(raw);
  return raw ? std::string(raw) : std::string();
}

}  // namespace

std::string escapeQueryValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size() * 3);
  for (const unsigned char c : value) {
    if (isUnreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High four bits first: '/' is 0x2F and becomes "%2F".
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string encodeFields(const Fields& fields) {
  std::string out;
  for (const auto& [key, value] : fields) {
    // Every pair adds at least its '=', so out is empty only before the first one.
    if (!out.empty()) out += '&';
    out += escapeQueryValue(key);
    out += '=';
    out += escapeQueryValue(value);
  }
  return out;
}

std::string unescapeQueryValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < value.size() && hexValue(value[i + 1]) >= 0 &&
               hexValue(value[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(value[i + 1]) * 16 + hexValue(value[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::map<std::string, std::string> parseQuery(std::string_view url) {
  std::map<std::string, std::string> out;
  const auto [begin, end] = queryBounds(url);
  if (begin == std::string_view::npos) return out;
  // Pieces are split before they are decoded, so an escaped '&' or '=' stays part of its key or
  // value.
  forEachPair(url.substr(begin, end - begin), [&](std::string_view piece, std::size_t) {
    const std::size_t eq = piece.find('=');
    const std::string key = unescapeQueryValue(piece.substr(0, eq));
    const std::string value =
        eq == std::string_view::npos ? std::string() : unescapeQueryValue(piece.substr(eq + 1));
    // emplace leaves an existing entry alone, which is what makes the first value win.
    out.emplace(key, value);
  });
  return out;
}

std::string redactUrl(std::string_view url) {
  static constexpr std::array<std::string_view, 8> kSecret = {
      "password",     "credential",    "code",     "code_verifier",
      "access_token", "refresh_token", "passcode", "login_hint"};
  const auto [begin, end] = queryBounds(url);
  if (begin == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, begin));
  // out already holds the URL up to the '?', so its being empty cannot tell the first piece as it
  // does in encodeFields.
  bool first = true;
  forEachPair(url.substr(begin, end - begin), [&](std::string_view piece, std::size_t) {
    if (!first) out += '&';
    first = false;
    const std::size_t eq = piece.find('=');
    // Compared decoded and in lower case, so "P%61ssword" is masked too; the output keeps the key
    // as it was spelled.
    const std::string key = lower(unescapeQueryValue(piece.substr(0, eq)));
    if (eq != std::string_view::npos && std::ranges::find(kSecret, key) != kSecret.end()) {
      out += piece.substr(0, eq + 1);
      out += "*****";
    } else {
      out += piece;
    }
  });
  out += url.substr(end);
  return out;
}

base::Result<UrlParts> splitUrl(std::string_view url) {
  auto handle = parse(url);
  if (!handle) return std::unexpected(handle.error());
  UrlParts parts;
  parts.scheme = lower(part(handle->get(), CURLUPART_SCHEME));
  parts.host = part(handle->get(), CURLUPART_HOST);
  parts.port = part(handle->get(), CURLUPART_PORT);
  parts.path = part(handle->get(), CURLUPART_PATH);
  return parts;
}

base::Result<std::string> resolveUrl(std::string_view base, std::string_view reference) {
  auto handle = parse(base);
  if (!handle) return std::unexpected(handle.error());
  const std::string text(reference);
  // Setting a URL on a handle that already holds one makes libcurl resolve it: "c" against a base
  // path /a/b gives /a/c, and an absolute reference replaces the base.
  if (curl_url_set(handle->get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return base::fail("not a valid URL: \"" + redactUrl(reference) + "\"");
  }
  return part(handle->get(), CURLUPART_URL);
}

base::Result<std::string> originOf(std::string_view url) {
  auto parts = splitUrl(url);
  if (!parts) return std::unexpected(parts.error());
  std::string origin = parts->scheme + "://" + parts->host;
  // A port that is written out stays in the origin, even the default one: host:443 and the bare
  // host compare as different.
  if (!parts->port.empty()) origin += ":" + parts->port;
  return origin;
}

std::string withoutTrailingSlash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

base::Result<> checkSecureUrl(std::string_view url) {
  auto parts = splitUrl(url);
  if (!parts) return std::unexpected(parts.error());
  // These comparisons rely on splitUrl having put the scheme in lower case.
  if (parts->scheme == "https") return {};
  if (parts->scheme == "http") {
    if (base::isLoopbackHost(parts->host)) return {};
    return base::fail("refusing plain http to \"" + parts->host +
                      "\": only loopback hosts may be reached without TLS");
  }
  return base::fail("unsupported URL scheme \"" + parts->scheme + "\": only https is allowed");
}

base::Result<> checkEndpoints(const Endpoints& endpoints) {
  for (const std::string* url : {&endpoints.authBase, &endpoints.apiBase}) {
    if (auto checked = checkSecureUrl(*url); !checked) return checked;
  }
  return {};
}

base::Result<CheckedEndpoints> CheckedEndpoints::check(Endpoints endpoints) {
  if (auto checked = checkEndpoints(endpoints); !checked) {
    return base::fail("Tesla endpoint: " + checked.error().message);
  }
  return CheckedEndpoints(std::move(endpoints));
}

std::optional<CheckedEndpoints> CheckedEndpoints::sameAddresses(const CheckedEndpoints& earlier,
                                                                const Endpoints& endpoints) {
  if (endpoints.authBase != earlier.endpoints_.authBase ||
      endpoints.apiBase != earlier.endpoints_.apiBase) {
    return std::nullopt;
  }
  return CheckedEndpoints(endpoints);
}

bool isCodeWord(std::string_view text) {
  // The length limit keeps a long server text out of messages; a blank, quote or control character
  // fails the loop below.
  if (text.empty() || text.size() > 64) return false;
  for (const char c : text) {
    if (!(c == '_' || c == '-' || c == '.' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
          (c >= '0' && c <= '9'))) {
      return false;
    }
  }
  return true;
}

}  // namespace tesla
