#include "tesla/html_form.h"

#include <gtest/gtest.h>

#include "fixtures.h"

namespace tesla {
namespace {

TEST(HtmlForm, ReadsTheHiddenInputsOfTeslasLoginForm) {
  const Fields expected = {{"_csrf", "ALfz3a4t-4lr7RKSLOL45Vs4XEPuHXi8ikLU"},
                           {"_phase", "authenticate"},
                           {"_process", "1"},
                           {"transaction_id", "bFUFTKm4"},
                           {"cancel", ""}};
  EXPECT_EQ(parseHiddenInputs(fixture("login_form_excerpt.html")), expected);
}

TEST(HtmlForm, ToleratesAttributeOrderQuotesCaseAndEntities) {
  // A repeated attribute keeps its first value, so name="a" followed by name="b" gives a. An input
  // without a name is dropped, one without a value gives an empty text. Inputs in comments and
  // scripts don't count. A value cut off by the end of the text is kept.
  const struct {
    const char* html;
    Fields expected;
  } cases[] = {
      {R"(<input value="v" name="n" type="hidden">)", {{"n", "v"}}},
      {R"(<INPUT TYPE='HIDDEN' NAME='n' VALUE='it&#39;s'/>)", {{"n", "it's"}}},
      {R"(<input type=hidden name=n value=a&amp;b>)", {{"n", "a&b"}}},
      {"<input\ntype=\"hidden\"\tname=\"n\"\r\nvalue=\"&quot;q&quot; &lt;&gt; &#x41;&#66; "
       "&euro;\">",
       {{"n", "\"q\" <> AB &euro;"}}},
      {R"(<input type="hidden" name="n" value="x>y">)", {{"n", "x>y"}}},
      {R"(<input type="hidden" name="n">)", {{"n", ""}}},
      {R"(<input type="hidden" name="a" value="1" name="b">)", {{"a", "1"}}},
      {R"(<input type="hidden" value="no name">)", {}},
      {R"(<input type="text" name="identity" value="x">)", {}},
      {R"(<inputs type="hidden" name="n" value="x">)", {}},
      {R"(<!-- <input type="hidden" name="old" value="1"> --><input type="hidden" name="n" value="2">)",
       {{"n", "2"}}},
      {R"(<script>var s = '<input type="hidden" name="js" value="1">';</script><input type="hidden" name="n" value="3">)",
       {{"n", "3"}}},
      {R"(<input type="hidden" name="n" value="unterminated)", {{"n", "unterminated"}}},
      {R"(<input type="hidden" name=)", {}},
      {"<", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(parseHiddenInputs(c.html), c.expected);
  }
}

// Decoding is a single pass: &amp;quot; becomes &quot; and not a quote mark. Number 0 becomes
// U+FFFD, and what is no valid reference, such as &#xZZ; or a lone &, stays as it was.
TEST(HtmlForm, DecodesEntities) {
  EXPECT_EQ(decodeHtmlEntities("&amp;quot; &apos; &#233; &#x1F600; &#0; &#xZZ; & ;"),
            "&quot; ' \xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBD &#xZZ; & ;");
}

// What a sign-in page tells its reader, as a failure's text quotes it.
TEST(HtmlForm, PageMessageIsTheAlertElseTheFirstParagraph) {
  const struct {
    std::string html, message;
  } cases[] = {
      {"<main><h1>Sign In</h1>\n<p class=\"tds-form-feedback\" role=\"alert\">We could not "
       "sign you in.\n   Check your email &amp; password.</p><form></form></main>",
       "We could not sign you in. Check your email & password."},
      {"<p>Intro</p><div ROLE='Alert'><span>Too many</span> attempts</div>", "Too many attempts"},
      {"<h1>Something went wrong</h1><p>The 'redirect_uri' supplied is not registered for this "
       "'client_id'.</p><p>Try again later</p>",
       "The 'redirect_uri' supplied is not registered for this 'client_id'."},
      {"<!-- <p role=\"alert\">old</p> --><script>var p = '<p>js</p>';</script><p>shown</p>",
       "shown"},
      {"<div role=\"alert\"></div><p>then this</p>", "then this"},
      {"<form><input type=\"hidden\" name=\"_csrf\" value=\"x\"></form>", ""},
      {"<p>unterminated", "unterminated"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(pageMessage(c.html), c.message);
  }
}

}  // namespace
}  // namespace tesla
