/*
 * Plays the HTTP client for the simulator's tests, with its own encoding and parsing helpers.
 * SignInFlow carries one attempt in its members: verifier and state are set at construction,
 * start() fills cookie and hidden, and login(), factors(), verify() and repostTransaction() send
 * them back, so start() has to succeed first. codeFrom() takes the code out of a redirect and
 * exchange() sends it to the token endpoint. Replies are returned as they come, for the test to
 * judge.
 */
#include "tests/sim/tesla/test_support.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <regex>

namespace simtest {

namespace {

// Keeps the RFC 3986 unreserved characters and escapes other bytes, so "a&b c" becomes
// "a%26b%20c". The loop variable is unsigned because std::isalnum is undefined for negative
// values.
std::string percent(const std::string& s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Reads '+' as a space, as form encoding does. A '%' with fewer than two characters after it stays
// as it is: "5%" is unchanged, while "a%2Bb" gives "a+b".
std::string unpercent(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

}  // namespace

std::unique_ptr<httplib::Client> clientFor(const harness::TeslaSim& sim) {
  auto c = sim.caFile().empty() ? std::make_unique<httplib::Client>("127.0.0.1", sim.port())
                                : std::make_unique<httplib::Client>(sim.url());
  if (!sim.caFile().empty()) c->set_ca_cert_path(sim.caFile().c_str());
  c->set_connection_timeout(10);
  c->set_read_timeout(30);
  return c;
}

Json parseJson(const std::string& text) {
  Json j = Json::parse(text, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << "not JSON: " << text;
  return j.is_discarded() ? Json() : j;
}

httplib::Result apiGet(httplib::Client& c, const std::string& path, const std::string& token) {
  return c.Get(path, httplib::Headers{{"Authorization", "Bearer " + token}});
}

httplib::Result apiPost(httplib::Client& c, const std::string& path, const std::string& token,
                        const std::string& body) {
  return c.Post(path, httplib::Headers{{"Authorization", "Bearer " + token}}, body,
                "application/json");
}

httplib::Result control(httplib::Client& c, const std::string& path, const Json& body) {
  return c.Post(path, body.dump(), "application/json");
}

std::string newVerifier() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // One character per random byte gives 86, within the 43 to 128 that RFC 7636 allows.
  unsigned char bytes[86];
  RAND_bytes(bytes, sizeof bytes);
  std::string v;
  for (unsigned char b : bytes) v += kChars[b % 62];
  return v;
}

std::string challengeFor(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  // The 32 digest bytes encode to 44 characters plus a NUL, which fit in 64. The last of the 44 is
  // '=' padding; without it the base64url challenge has 43.
  unsigned char b64[64] = {};
  int n = EVP_EncodeBlock(b64, digest, sizeof digest);
  std::string s(reinterpret_cast<char*>(b64), n);
  for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

// A match needs the attributes in exactly this order and spacing. Values are taken as written,
// with HTML entities left undecoded, and a repeated name keeps its last value.
std::map<std::string, std::string> hiddenInputs(const std::string& html) {
  // The pattern public clients use on Tesla's page.
  static const std::regex input(R"re(type="hidden" name="(.*?)" value="(.*?)")re");
  std::map<std::string, std::string> fields;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), input);
       it != std::sregex_iterator(); ++it) {
    fields[(*it)[1]] = (*it)[2];
  }
  return fields;
}

// Given "/x?a=1&b&&c=2=3" this yields a="1", b="" and c="2=3": the first '=' splits a pair, an
// empty pair is skipped, and a later duplicate replaces an earlier one.
std::map<std::string, std::string> queryOf(const std::string& url) {
  std::map<std::string, std::string> q;
  auto start = url.find('?');
  if (start == std::string::npos) return q;
  std::string rest = url.substr(start + 1);
  std::size_t pos = 0;
  while (pos <= rest.size()) {
    auto amp = rest.find('&', pos);
    std::string pair = rest.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    auto eq = pair.find('=');
    if (!pair.empty())
      q[unpercent(pair.substr(0, eq))] =
          eq == std::string::npos ? "" : unpercent(pair.substr(eq + 1));
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return q;
}

std::string formBody(const std::map<std::string, std::string>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    out += percent(k) + "=" + percent(v);
  }
  return out;
}

// Apart from the hint, the result depends on verifier and state alone, so the steps of one flow
// repeat the same challenge and state.
std::string SignInFlow::query(const std::string& loginHint) const {
  std::string q = "client_id=ownerapi&code_challenge=" + percent(challengeFor(verifier)) +
                  "&code_challenge_method=S256&redirect_uri=" + percent(kRedirect) +
                  "&response_type=code&scope=" + percent("openid email offline_access") +
                  "&state=" + percent(state);
  if (!loginHint.empty()) q += "&login_hint=" + percent(loginHint);
  return q;
}

httplib::Result SignInFlow::start(const std::string& loginHint) {
  auto r = client.Get(prefix + "/oauth2/v3/authorize?" + query(loginHint));
  // A transport failure makes r false. Then, or on another status, cookie and hidden keep their
  // earlier values.
  if (r && r->status == 200) {
    std::string setCookie = r->get_header_value("Set-Cookie");
    // Drops the cookie's attributes: "sid=1; Path=/" becomes "sid=1".
    cookie = setCookie.substr(0, setCookie.find(';'));
    hidden = hiddenInputs(r->body);
  }
  return r;
}

httplib::Result SignInFlow::login(const std::string& identity, const std::string& credential,
                                  const std::map<std::string, std::string>& changes) {
  auto fields = hidden;
  fields["identity"] = identity;
  fields["credential"] = credential;
  // Applied last, so a test can replace the credentials or a hidden field, or add a field; it can
  // blank one but not remove it.
  for (const auto& [k, v] : changes) fields[k] = v;
  httplib::Headers headers;
  if (!cookie.empty()) headers.emplace("Cookie", cookie);
  return client.Post(prefix + "/oauth2/v3/authorize?" + query(), headers, formBody(fields),
                     "application/x-www-form-urlencoded");
}

httplib::Result SignInFlow::factors() {
  return client.Get(
      prefix + "/oauth2/v3/authorize/mfa/factors?transaction_id=" + hidden["transaction_id"],
      httplib::Headers{{"Cookie", cookie}});
}

httplib::Result SignInFlow::verify(const Json& body) {
  return client.Post(prefix + "/oauth2/v3/authorize/mfa/verify",
                     httplib::Headers{{"Cookie", cookie}}, body.dump(), "application/json");
}

httplib::Result SignInFlow::repostTransaction() {
  return client.Post(
      prefix + "/oauth2/v3/authorize?" + query(), httplib::Headers{{"Cookie", cookie}},
      "transaction_id=" + hidden["transaction_id"], "application/x-www-form-urlencoded");
}

// The verifier is a parameter, not the member, so that a test can send one that does not match the
// challenge.
httplib::Result SignInFlow::exchange(const std::string& code, const std::string& verifierToSend,
                                     const std::string& redirect) {
  Json body = {{"grant_type", "authorization_code"},
               {"client_id", "ownerapi"},
               {"code", code},
               {"code_verifier", verifierToSend},
               {"redirect_uri", redirect}};
  return client.Post(prefix + "/oauth2/v3/token", body.dump(), "application/json");
}

std::string SignInFlow::codeFrom(const httplib::Result& r) const {
  // Failures here do not stop the test: a missing redirect gives an empty code, and a wrong state
  // is reported while the code is still returned.
  if (!r || r->status != 302) {
    ADD_FAILURE() << "no redirect: "
                  << (r ? std::to_string(r->status) + " " + r->body : "no reply");
    return {};
  }
  auto q = queryOf(r->get_header_value("Location"));
  EXPECT_EQ(q["state"], state);
  return q["code"];
}

}  // namespace simtest
