// HTML page -> its hidden inputs, and the entity decoding under it. Every input found has a
// name, holds nothing longer than the page, and stays valid UTF-8 when the page was; there are
// never more inputs than "<input" tags. Also, the input bytes taken as a value, escaped into a
// hidden input of their own, come back exactly.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "fuzz/check.h"
#include "tesla/html_form.h"

namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

std::size_t countInputTags(std::string_view html) {
  std::size_t count = 0;
  constexpr std::string_view tag = "<input";
  for (std::size_t i = 0; i + tag.size() <= html.size(); ++i) {
    std::size_t k = 0;
    while (k < tag.size() && lower(html[i + k]) == tag[k]) ++k;
    if (k == tag.size()) ++count;
  }
  return count;
}

// What a quoted attribute value cannot hold as it is, and the reference that stands for each.
constexpr std::array<std::pair<char, std::string_view>, 5> kReferences = {
    {{'&', "&amp;"}, {'"', "&quot;"}, {'\'', "&#39;"}, {'<', "&lt;"}, {'>', "&gt;"}}};

std::string escapeAttribute(std::string_view value) {
  std::string out;
  for (const char c : value) {
    const auto* reference =
        std::ranges::find(kReferences, c, &std::pair<char, std::string_view>::first);
    if (reference != kReferences.end()) {
      out += reference->second;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html = fuzz::asText(data, size);
  const bool utf8 = fuzz::isValidUtf8(html);

  const tesla::Fields inputs = tesla::parseHiddenInputs(html);
  fuzz::check(inputs.size() <= countInputTags(html), "no more inputs than <input tags");
  for (const auto& [name, value] : inputs) {
    fuzz::check(!name.empty(), "every input has a name");
    fuzz::check(name.size() <= html.size() && value.size() <= html.size(),
                "nothing longer than the page");
    if (utf8) fuzz::check(fuzz::isValidUtf8(name) && fuzz::isValidUtf8(value), "UTF-8 stays UTF-8");
  }

  const std::string decoded = tesla::decodeHtmlEntities(html);
  fuzz::check(decoded.size() <= html.size(), "decoding never grows the text");
  if (!fuzz::contains(html, "&")) fuzz::check(decoded == html, "no entity, no change");
  if (utf8) fuzz::check(fuzz::isValidUtf8(decoded), "decoded UTF-8 stays UTF-8");

  const std::string page = "<form><input type=\"hidden\" name=\"v\" value=\"" +
                           escapeAttribute(html) +
                           "\"><INPUT Type=HIDDEN name='w' value=x /></form>";
  const tesla::Fields own = tesla::parseHiddenInputs(page);
  fuzz::check(own.size() == 2 && own[0].first == "v" && own[0].second == html &&
                  own[1].first == "w" && own[1].second == "x",
              "an escaped value comes back exactly");
  return 0;
}
