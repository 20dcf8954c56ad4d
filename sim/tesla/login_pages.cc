/*
 * Builds the sign-in, passcode and error pages as complete HTML strings. Each page starts with the
 * shared head, which leaves the main element open, and must finish with the shared tail that
 * closes it. The forms carry the request's identifiers in hidden fields, so that the next post
 * returns them along with what the user typed.
 */
#include "sim/tesla/login_pages.h"

#include "sim/tesla/http_text.h"

namespace sim {

namespace {

// Escapes only the value; the name goes in as given, and callers here pass fixed literals.
std::string hidden(const std::string& name, const std::string& value) {
  return "            <input type=\"hidden\" name=\"" + name + "\" value=\"" + htmlEscape(value) +
         "\" />\n";
}

// Escapes the title itself, so callers pass it raw. Escaping it beforehand would turn an ampersand
// into "&amp;amp;" on the page.
std::string pageHead(const std::string& title) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n  <head>\n    <meta charset=\"utf-8\" />\n"
         "    <title>" +
         htmlEscape(title) +
         "</title>\n  </head>\n  <body>\n"
         "    <main class=\"sso-container\">\n";
}

// Closes exactly what the head opened, so a page's own content must close its own elements before
// this is added.
constexpr const char* kPageTail = "    </main>\n  </body>\n</html>\n";

}  // namespace

std::string loginPage(const LoginForm& form) {
  std::string page = pageHead("Tesla SSO – Sign In");
  page += "        <h1 class=\"tds-text--h1\">Sign In</h1>\n";
  // The alert does not say whether the address or the password was wrong.
  if (form.rejected) {
    page +=
        "        <p class=\"tds-form-feedback\" role=\"alert\">We could not sign you in. "
        "Check your email address and password.</p>\n";
  }
  // The form names no action, so a browser posts it back to the address the page came from, query
  // included. The passcode form works the same way.
  page += "          <form method=\"post\" id=\"form\" class=\"sso-form sign-in-form\">\n";
  page += hidden("_csrf", form.csrf);
  page += hidden("_phase", "authenticate");
  page += hidden("_process", "1");
  page += hidden("transaction_id", form.transactionId);
  // Written out by hand because this field needs an id, which the helper for hidden fields does
  // not write.
  page +=
      "            <input type=\"hidden\" name=\"cancel\" value=\"\" id=\"form-input-cancel\" />\n";
  page += "                <label for=\"form-input-identity\">Email</label>\n";
  // The address from the form data is filled in again, so it need not be retyped after a
  // rejection. The password field below never gets a value.
  page +=
      "                <input class=\"tds-text-input\" id=\"form-input-identity\" type=\"text\"  "
      "name=\"identity\" value=\"" +
      htmlEscape(form.identity) + "\" autocomplete=\"username\" autocapitalize=\"none\" />\n";
  page += "                <label for=\"form-input-credential\">Password</label>\n";
  page +=
      "                <input class=\"tds-text-input\" id=\"form-input-credential\" "
      "type=\"password\"  name=\"credential\" autocomplete=\"current-password\" "
      "autocapitalize=\"none\" aria-label=\"credentials-input\" />\n";
  page += "                <button type=\"submit\" id=\"form-submit-continue\">Sign In</button>\n";
  page += "          </form>\n";
  page += kPageTail;
  return page;
}

std::string mfaPage(const std::string& csrf, const std::string& transactionId,
                    const std::string& prefix) {
  std::string page = pageHead("Tesla SSO – Multi-Factor Authentication");
  page += "        <h1 class=\"tds-text--h1\">Multi-Factor Authentication</h1>\n";
  page += "          <form method=\"post\" id=\"form\" class=\"sso-form mfa-form\">\n";
  page += hidden("_csrf", csrf);
  page += hidden("transaction_id", transactionId);
  page +=
      "                <label for=\"form-input-passcode\">Enter the passcode from your "
      "authenticator app</label>\n";
  // A text field with a numeric keypad hint keeps leading zeros, so 012345 is sent as six
  // characters. The pattern is only a check in the browser.
  page +=
      "                <input class=\"tds-text-input\" id=\"form-input-passcode\" type=\"text\" "
      "name=\"passcode\" pattern=\"[0-9]{6}\" inputmode=\"numeric\" "
      "autocomplete=\"one-time-code\" />\n";
  page += "          </form>\n";
  // The script only publishes the endpoint addresses and calls none of them. The prefix goes in
  // front of each path: "/x" gives "/x/oauth2/v3/authorize/mfa/verify", and an empty one leaves
  // the path starting at the root.
  page +=
      "    <script>\n      window.mfaEndpoints = {\n"
      "        factors: \"" +
      prefix +
      "/oauth2/v3/authorize/mfa/factors\",\n"
      "        verify: \"" +
      prefix +
      "/oauth2/v3/authorize/mfa/verify\",\n"
      "        dispatch: \"" +
      prefix +
      "/oauth2/v3/authorize/mfa/dispatch\",\n"
      "        backupCodes: \"" +
      prefix +
      "/oauth2/v3/authorize/mfa/backupcodes/attempt\"\n"
      "      };\n    </script>\n";
  page += kPageTail;
  return page;
}

std::string errorPage(const std::string& title, const std::string& message) {
  std::string page = pageHead("Tesla SSO – " + title);
  // The title is escaped here as well, because the head escaped only its own copy.
  page += "        <h1 class=\"tds-text--h1\">" + htmlEscape(title) + "</h1>\n";
  page += "        <p>" + htmlEscape(message) + "</p>\n";
  page += kPageTail;
  return page;
}

}  // namespace sim
