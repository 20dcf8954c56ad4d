#include "tesla/internal/tesla_said.h"

#include "base/text.h"
#include "tesla/internal/token_chars.h"

namespace tesla {

namespace {

bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A JWT, or a run of letters and digits longer than words are: 20 with a digit among them, or
// 32 of any. Addresses and Tesla's hyphenated reason words break into short runs.
bool looksLikeToken(std::string_view word) {
  if (word.size() >= 16 && word.starts_with("eyJ")) return true;
  std::size_t run = 0;
  bool digit = false;
  for (const char c : word) {
    if (!isAlnum(c)) {
      run = 0;
      digit = false;
      continue;
    }
    ++run;
    digit = digit || (c >= '0' && c <= '9');
    if ((run >= 20 && digit) || run >= 32) return true;
  }
  return false;
}

constexpr std::string_view kMask = "*****";

std::string masked(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out(text);
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (std::size_t at = out.find(secret); at != std::string::npos;
         at = out.find(secret, at + kMask.size())) {
      out.replace(at, secret.size(), kMask);
    }
  }
  std::string words;
  words.reserve(out.size());
  for (std::size_t i = 0; i < out.size();) {
    if (!isTokenChar(out[i])) {
      words += out[i++];
      continue;
    }
    std::size_t end = i;
    while (end < out.size() && isTokenChar(out[end])) ++end;
    const std::string_view word = std::string_view(out).substr(i, end - i);
    words += looksLikeToken(word) ? kMask : word;
    i = end;
  }
  return words;
}

}  // namespace

std::string teslaSaid(std::string_view text, const std::vector<std::string>& secrets) {
  const std::string_view said = base::trim(text);
  if (said.empty()) return {};
  std::string words = masked(said, secrets);
  if (words.size() > kSaidLimit) words = base::cutUtf8(std::move(words), kSaidLimit) + "...";
  return "; Tesla said: " + base::quoted(words);
}

}  // namespace tesla
