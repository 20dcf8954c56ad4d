#include "tesla/html_form.h"

#include <cctype>
#include <charconv>
#include <map>

namespace tesla {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

char lowerChar(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// The prefix must be given in lower case, since only the text is lowered before comparing.
bool startsWithIgnoringCase(std::string_view text, std::size_t at, std::string_view prefix) {
  // The first test keeps the unsigned subtraction in the second from wrapping round.
  if (at > text.size() || text.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lowerChar(text[at + i]) != prefix[i]) return false;
  }
  return true;
}

std::size_t findIgnoringCase(std::string_view text, std::string_view needle, std::size_t from) {
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    if (startsWithIgnoringCase(text, i, needle)) return i;
  }
  return npos;
}

// A tag name ends at a blank, '/' or '>' (so "<inputs" is not an input).
bool tagAt(std::string_view html, std::size_t lt, std::string_view name) {
  const std::size_t after = lt + 1 + name.size();
  // The prefix test comes first because it proves that `after` is at most html.size(); only then
  // may html[after] be read.
  return startsWithIgnoringCase(html, lt + 1, name) &&
         (after == html.size() || isSpace(html[after]) || html[after] == '/' || html[after] == '>');
}

void appendUtf8(std::string& out, std::uint32_t cp) {
  // Zero, surrogates and values past the Unicode range become U+FFFD, so the output stays valid
  // UTF-8.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // For example 0xE9: the top bits give 0xC0 | 3 = 0xC3, the low six give 0x80 | 0x29 = 0xA9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Reads the attributes of a tag starting at `at` (just after its name) up to its '>'; returns
// the position after the tag. The first of repeated attributes counts, as in browsers.
std::size_t readAttributes(std::string_view html, std::size_t at,
                           std::map<std::string, std::string>& attributes) {
  std::size_t i = at;
  while (i < html.size()) {
    while (i < html.size() && (isSpace(html[i]) || html[i] == '/')) ++i;
    if (i >= html.size()) return i;
    if (html[i] == '>') return i + 1;
    std::string name;
    while (i < html.size() && !isSpace(html[i]) && html[i] != '=' && html[i] != '>' &&
           html[i] != '/') {
      name += lowerChar(html[i++]);
    }
    if (name.empty()) {  // a stray '=' or the like
      // Blanks, '/' and '>' were dealt with above, so only '=' can stand here; without this step
      // the loop would never move on.
      ++i;
      continue;
    }
    while (i < html.size() && isSpace(html[i])) ++i;
    std::string value;
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && isSpace(html[i])) ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        const char quote = html[i++];
        const std::size_t close = html.find(quote, i);
        // A quote that is never closed takes the rest of the page as its value.
        const std::size_t end = close == npos ? html.size() : close;
        value = std::string(html.substr(i, end - i));
        i = close == npos ? html.size() : close + 1;
      } else {
        const std::size_t start = i;
        while (i < html.size() && !isSpace(html[i]) && html[i] != '>') ++i;
        value = std::string(html.substr(start, i - start));
      }
    }
    // emplace leaves an existing key alone, which is what makes the first of repeated attributes
    // win.
    attributes.emplace(std::move(name), decodeHtmlEntities(value));
  }
  return i;
}

}  // namespace

// Works in one pass and never rereads its own output, so "&amp;lt;" becomes "&lt;" and not "<".
std::string decodeHtmlEntities(std::string_view text) {
  static const std::map<std::string_view, std::string_view> kNamed = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t semi = text[i] == '&' ? text.find(';', i + 1) : npos;
    // A ';' more than 12 bytes away is taken as unrelated text, and the '&' is copied as it is.
    if (semi == npos || semi - i > 12) {
      out += text[i++];
      continue;
    }
    const std::string_view body = text.substr(i + 1, semi - i - 1);
    if (body.size() >= 2 && body[0] == '#') {
      const bool hex = body[1] == 'x' || body[1] == 'X';
      const std::string_view digits = body.substr(hex ? 2 : 1);
      std::uint32_t cp = 0;
      const auto [end, ec] =
          std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
      // The digits must be used up completely and fit 32 bits; "&#12x;" or an overflowing number
      // falls through and stays literal.
      if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty()) {
        appendUtf8(out, cp);
        i = semi + 1;
        continue;
      }
    } else if (const auto it = kNamed.find(body); it != kNamed.end()) {
      out += it->second;
      i = semi + 1;
      continue;
    }
    // Only the '&' is copied; the rest of the unknown entity follows as ordinary text on later
    // turns.
    out += text[i++];
  }
  return out;
}

Fields parseHiddenInputs(std::string_view html) {
  Fields inputs;
  std::size_t i = 0;
  while ((i = html.find('<', i)) != npos) {
    if (html.substr(i, 4) == "<!--") {
      const std::size_t end = html.find("-->", i + 4);
      i = end == npos ? html.size() : end + 3;
    } else if (tagAt(html, i, "script")) {
      std::map<std::string, std::string> ignored;
      // The opening tag is read attribute by attribute so that a '>' inside a quoted value does
      // not end it early.
      i = readAttributes(html, i + 7, ignored);
      const std::size_t end = findIgnoringCase(html, "</script", i);
      i = end == npos ? html.size() : end + 8;
    } else if (tagAt(html, i, "input")) {
      std::map<std::string, std::string> attributes;
      i = readAttributes(html, i + 6, attributes);
      const auto type = attributes.find("type");
      const auto name = attributes.find("name");
      if (type != attributes.end() && name != attributes.end() && !name->second.empty()) {
        std::string kind = type->second;
        for (char& c : kind) c = lowerChar(c);
        // Indexing the map creates an empty value when the attribute is absent, so the field is
        // still listed.
        if (kind == "hidden") inputs.emplace_back(name->second, attributes["value"]);
      }
    } else {
      // Steps past this '<', or the next find would return the same position for ever.
      ++i;
    }
  }
  return inputs;
}

namespace {

// The text of the element whose start tag `name` ends at `from`, up to its end tag: inner tags
// dropped, entities decoded, blanks and line breaks run together.
std::string elementText(std::string_view html, std::size_t from, std::string_view name) {
  const std::size_t end = findIgnoringCase(html, "</" + std::string(name), from);
  const std::string_view inner = html.substr(from, (end == npos ? html.size() : end) - from);
  std::string text;
  bool inTag = false;
  for (const char c : inner) {
    if (c == '<' || c == '>') {
      inTag = c == '<';
      if (!text.empty() && text.back() != ' ') text += ' ';
    } else if (!inTag) {
      if (!isSpace(c)) {
        text += c;
      } else if (!text.empty() && text.back() != ' ') {
        text += ' ';
      }
    }
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return decodeHtmlEntities(text);
}

}  // namespace

std::string pageMessage(std::string_view html) {
  std::string paragraph;
  std::size_t i = 0;
  while ((i = html.find('<', i)) != npos) {
    if (html.substr(i, 4) == "<!--") {
      const std::size_t end = html.find("-->", i + 4);
      i = end == npos ? html.size() : end + 3;
      continue;
    }
    std::size_t at = i + 1;
    std::string name;
    while (at < html.size() && std::isalnum(static_cast<unsigned char>(html[at])) != 0) {
      name += lowerChar(html[at++]);
    }
    if (name.empty()) {
      ++i;
      continue;
    }
    std::map<std::string, std::string> attributes;
    i = readAttributes(html, at, attributes);
    if (name == "script" || name == "style") {
      const std::size_t end = findIgnoringCase(html, "</" + name, i);
      i = end == npos ? html.size() : end + name.size() + 2;
      continue;
    }
    if (const auto role = attributes.find("role"); role != attributes.end()) {
      std::string kind = role->second;
      for (char& c : kind) c = lowerChar(c);
      if (kind == "alert") {
        std::string alert = elementText(html, i, name);
        if (!alert.empty()) return alert;
      }
    }
    if (name == "p" && paragraph.empty()) paragraph = elementText(html, i, name);
  }
  return paragraph;
}

}  // namespace tesla
