/*
 * Checks a host name label by label and builds two https addresses, whose builders insert the
 * domain as given, so isAppDomain comes first.
 */
#include "tesla/app_domain.h"

#include <algorithm>

namespace tesla {

namespace {

bool isLabelByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

bool isAppDomain(std::string_view domain) {
  if (domain.empty() || domain.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    // With no dot left, find gives npos and min turns it into the end.
    const std::size_t end = std::min(domain.find('.', start), domain.size());
    const std::string_view label = domain.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (const char c : label) {
      if (!isLabelByte(c)) return false;
    }
    // For "a." start becomes 2, the size, and the empty last label is refused.
    if (end == domain.size()) return true;
    start = end + 1;
  }
}

std::string publicKeyUrl(std::string_view domain) {
  return "https://" + std::string(domain) + "/.well-known/appspecific/com.tesla.3p.public-key.pem";
}

std::string pairingLink(std::string_view domain) {
  return "https://tesla.com/_ak/" + std::string(domain);
}

}  // namespace tesla
