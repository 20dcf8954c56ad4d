// The simulated sign-in service: the PKCE authorization-code flow and the token grants.
#include <gtest/gtest.h>

#include <regex>

#include "tests/sim/tesla/test_support.h"

namespace simtest {
namespace {

// Each test gets its own simulator, a client for it and one sign-in flow on that client, which is
// why the members stand in that order. The flow remembers what one step hands to the next: start()
// fills the cookie and the hidden fields, login() posts them with the credentials, codeFrom()
// takes the code out of the redirect, and exchange() trades it with the verifier. Tests change
// those remembered values between steps to provoke a refusal, or make further flows when they need
// untouched ones.
class TeslaSimSignIn : public ::testing::Test {
 protected:
  harness::TeslaSim sim{harness::ScenarioText{kScenario}};
  std::unique_ptr<httplib::Client> client = clientFor(sim);
  SignInFlow flow{*client};

  // Signs in without MFA and returns the token reply.
  Json signIn(const std::string& email, const std::string& password) {
    EXPECT_EQ(flow.start()->status, 200);
    std::string code = flow.codeFrom(flow.login(email, password));
    auto r = flow.exchange(code, flow.verifier);
    EXPECT_EQ(r->status, 200) << r->body;
    return parseJson(r->body);
  }
};

TEST_F(TeslaSimSignIn, LoginPageCarriesTeslasFormAndSessionCookie) {
  auto r = flow.start("alice@example.com");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // httplib's client percent-decodes header values: the wire has "s%3A".
  EXPECT_TRUE(flow.cookie.starts_with("tesla-auth.sid=s:")) << flow.cookie;
  EXPECT_NE(r->body.find(R"(<form method="post" id="form" class="sso-form sign-in-form">)"),
            std::string::npos);
  // The count comes before the lookups because operator[] on a map adds a missing key with an
  // empty value. It is also what proves that cancel is on the page, as the check for an empty
  // value would pass without it.
  EXPECT_EQ(flow.hidden.size(), 5u);
  EXPECT_FALSE(flow.hidden["_csrf"].empty());
  EXPECT_EQ(flow.hidden["_phase"], "authenticate");
  EXPECT_EQ(flow.hidden["_process"], "1");
  EXPECT_EQ(flow.hidden["transaction_id"].size(), 8u);
  EXPECT_EQ(flow.hidden["cancel"], "");
  // The address given to start() is filled in on the form.
  EXPECT_NE(r->body.find(R"(name="identity" value="alice@example.com")"), std::string::npos);
  EXPECT_NE(r->body.find(R"(name="credential")"), std::string::npos);
  // Clients tell the MFA page by these words; the login page must not contain them.
  EXPECT_EQ(r->body.find("passcode"), std::string::npos);
}

TEST_F(TeslaSimSignIn, RightCredentialsRedirectWithCodeAndTheTokenWorks) {
  ASSERT_EQ(flow.start()->status, 200);
  // The address is written in another case than the one used elsewhere; it must find the same
  // account.
  auto r = flow.login("Alice@Example.com", kAlicePassword);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 302) << r->body;
  std::string location = r->get_header_value("Location");
  EXPECT_TRUE(location.starts_with(std::string(kRedirect) + "?code=")) << location;
  // The body shows the Location as sent; httplib's client has percent-decoded the header.
  EXPECT_TRUE(r->body.starts_with("Found. Redirecting to " + std::string(kRedirect) + "?code="));
  // In the body the issuer is still percent-encoded, so ":" is %3A and "/" is %2F. The text
  // searched for stops before the port, which differs from run to run.
  EXPECT_NE(r->body.find("&issuer=http%3A%2F%2F127.0.0.1%3A"), std::string::npos) << r->body;
  auto q = queryOf(location);
  // regex_match has to cover the whole code, so it is exactly 60 lower-case hex digits, with
  // nothing before or after.
  EXPECT_TRUE(std::regex_match(q["code"], std::regex("[0-9a-f]{60}"))) << q["code"];
  EXPECT_EQ(q["state"], flow.state);
  EXPECT_EQ(q["issuer"], sim.url() + "/oauth2/v3");

  auto t = flow.exchange(q["code"], flow.verifier);
  ASSERT_EQ(t->status, 200) << t->body;
  Json token = parseJson(t->body);
  std::vector<std::string> keys;
  // The order of the keys can only be seen with ordered_json. nlohmann's default type sorts them,
  // which would put expires_in before refresh_token.
  const auto ordered = nlohmann::ordered_json::parse(t->body);
  for (const auto& [k, v] : ordered.items()) keys.push_back(k);
  // The keys of Tesla's reply, in its order.
  EXPECT_EQ(keys, (std::vector<std::string>{"access_token", "refresh_token", "expires_in", "state",
                                            "token_type"}));
  // A JWT starts with its header in base64url, and "eyJ" is how the opening {" of that JSON comes
  // out.
  EXPECT_TRUE(token["access_token"].get<std::string>().starts_with("eyJ"));
  EXPECT_EQ(token["expires_in"], 28800);
  EXPECT_EQ(token["state"], flow.state);
  EXPECT_EQ(token["token_type"], "Bearer");

  auto v = apiGet(*client, "/api/1/vehicles", token["access_token"].get<std::string>());
  EXPECT_EQ(v->status, 200);
  EXPECT_EQ(parseJson(v->body)["count"], 3);
}

TEST_F(TeslaSimSignIn, WrongCredentialsGiveTheFormAgain) {
  struct Case {
    const char* identity;
    const char* credential;
  };
  // The rows are a wrong password, one with characters that form encoding has to escape, an
  // unknown address with a password that is right for Alice, and an empty password. All four must
  // look alike to the client, so the reply does not tell whether the address exists.
  for (const Case& c :
       {Case{"alice@example.com", "wrong"}, Case{"alice@example.com", "P&SS #1+%"},
        Case{"nobody@example.com", kAlicePassword}, Case{"alice@example.com", ""}}) {
    SCOPED_TRACE(std::string(c.identity) + " / " + c.credential);
    // A flow of its own gives each row a new cookie and transaction, so no row depends on what an
    // earlier failure left behind.
    SignInFlow f{*client};
    ASSERT_EQ(f.start()->status, 200);
    auto r = f.login(c.identity, c.credential);
    ASSERT_TRUE(r);
    // A failed login is a 200 like any page; a client can tell it from success only by the missing
    // redirect and the form in the body.
    EXPECT_EQ(r->status, 200);
    EXPECT_FALSE(r->has_header("Location"));
    EXPECT_NE(r->body.find("sign-in-form"), std::string::npos);
    EXPECT_EQ(hiddenInputs(r->body).count("_csrf"), 1u);
  }
}

TEST_F(TeslaSimSignIn, CredentialPostChecksCookieCsrfTransactionAndQuery) {
  // changes replaces hidden fields at the moment of posting, and dropCookie empties the cookie the
  // flow kept. Each row spoils one thing and leaves the credentials right, so the 403 cannot come
  // from the password.
  struct Case {
    const char* name;
    bool dropCookie;
    std::map<std::string, std::string> changes;
    int status;
  };
  const Case cases[] = {
      {"no cookie", true, {}, 403},
      {"wrong _csrf", false, {{"_csrf", "forged"}}, 403},
      {"no _csrf", false, {{"_csrf", ""}}, 403},
      {"wrong transaction_id", false, {{"transaction_id", "XXXXXXXX"}}, 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignInFlow f{*client};
    ASSERT_EQ(f.start()->status, 200);
    // This has to follow start(), which sets the cookie.
    if (c.dropCookie) f.cookie.clear();
    auto r = f.login("alice@example.com", kAlicePassword, c.changes);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_FALSE(r->has_header("Location"));
  }
  // This case is not in the table because it alters the query and not the form. It also answers
  // 400, where a bad cookie, _csrf or transaction gives 403.
  SignInFlow f{*client};
  ASSERT_EQ(f.start()->status, 200);
  f.state = "another-state";  // the post's query no longer matches step 1's
  EXPECT_EQ(f.login("alice@example.com", kAlicePassword)->status, 400);
}

TEST_F(TeslaSimSignIn, AuthorizeRefusesBadParameters) {
  const std::string good = flow.query();
  struct Case {
    const char* from;
    const char* to;
  };
  // Each row spoils one parameter of a query that is otherwise good. The last one renames
  // code_challenge, which leaves the request without a challenge; its "=" keeps the search from
  // stopping at code_challenge_method.
  for (const Case& c :
       {Case{"client_id=ownerapi", "client_id=other"},
        Case{"code_challenge_method=S256", "code_challenge_method=plain"},
        Case{"response_type=code", "response_type=token"},
        Case{"void%2Fcallback", "void%2Felsewhere"}, Case{"code_challenge=", "code_challengeX="}}) {
    SCOPED_TRACE(c.to);
    std::string q = good;
    // The text to replace has to occur in the query: find would otherwise give npos, and replace
    // throws out_of_range for that.
    q.replace(q.find(c.from), std::string(c.from).size(), c.to);
    auto r = client->Get("/oauth2/v3/authorize?" + q);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    // A refused request must not open a session.
    EXPECT_FALSE(r->has_header("Set-Cookie"));
  }
  auto r = client->Get("/oauth2/v3/authorize?" +
                       std::regex_replace(good, std::regex("void%2Fcallback"), "void%2Fx"));
  EXPECT_NE(r->body.find("The 'redirect_uri' supplied is not registered for this 'client_id'."),
            std::string::npos);
}

TEST_F(TeslaSimSignIn, CancelRedirectsWithLoginCancelled) {
  ASSERT_EQ(flow.start()->status, 200);
  // The hidden cancel field is empty on the page and becomes "1" here. The password is empty too,
  // so the redirect shows that cancelling is handled before the credentials are checked.
  auto r = flow.login("alice@example.com", "", {{"cancel", "1"}});
  ASSERT_EQ(r->status, 302);
  auto q = queryOf(r->get_header_value("Location"));
  EXPECT_EQ(q["error"], "login_cancelled");
  EXPECT_EQ(q["state"], flow.state);
  // count() looks without adding the key, which q["code"] would do.
  EXPECT_EQ(q.count("code"), 0u);
}

TEST_F(TeslaSimSignIn, MfaAccountGoesThroughFactorsAndVerify) {
  ASSERT_EQ(flow.start()->status, 200);
  // For an account with MFA the right password is answered with a 200 and another page, not with a
  // redirect. The code comes only after a passcode was accepted and the transaction is posted
  // again.
  auto page = flow.login("bob@example.com", "bob-pass");
  ASSERT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("passcode"), std::string::npos);
  EXPECT_NE(page->body.find("/oauth2/v3/authorize/mfa/verify"), std::string::npos);
  auto mfaHidden = hiddenInputs(page->body);
  // The transaction carries on from the login page, but the MFA page has a _csrf of its own. The
  // flow still holds the old one, hence the separate map.
  EXPECT_EQ(mfaHidden["transaction_id"], flow.hidden["transaction_id"]);
  EXPECT_NE(mfaHidden["_csrf"], flow.hidden["_csrf"]);

  auto f = flow.factors();
  ASSERT_EQ(f->status, 200);
  Json factors = parseJson(f->body);
  ASSERT_EQ(factors["data"].size(), 1u);
  EXPECT_EQ(factors["data"][0]["id"], "f-1");
  EXPECT_EQ(factors["data"][0]["name"], "Phone");
  EXPECT_EQ(factors["data"][0]["factorType"], "token:software");

  // Before a valid passcode the re-post only shows the MFA page again.
  auto early = flow.repostTransaction();
  // Asking too early must not end the transaction, as the passcodes below are checked within it.
  EXPECT_EQ(early->status, 200);
  EXPECT_FALSE(early->has_header("Location"));

  const std::string tx = flow.hidden["transaction_id"];
  struct Case {
    const char* name;
    Json body;
    bool valid;
  };
  // The right passcode comes last, so the three refusals before it also show that failed attempts
  // leave the transaction open. The second row sends a number: JSON numbers have no leading zero,
  // so "012345" becomes 12345 and must not match. Only the last row sends a _csrf; the others do
  // without.
  const Case cases[] = {
      {"wrong passcode",
       {{"transaction_id", tx}, {"factor_id", "f-1"}, {"passcode", "123456"}},
       false},
      {"leading zero lost",
       {{"transaction_id", tx}, {"factor_id", "f-1"}, {"passcode", 12345}},
       false},
      {"unknown factor",
       {{"transaction_id", tx}, {"factor_id", "f-2"}, {"passcode", "012345"}},
       false},
      {"right, with the page's _csrf",
       {{"transaction_id", tx},
        {"factor_id", "f-1"},
        {"passcode", "012345"},
        {"_csrf", mfaHidden["_csrf"]}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = flow.verify(c.body);
    // A wrong passcode is no HTTP error. The status is 200 and approved is true in every row, so
    // valid is the one field that tells them apart.
    ASSERT_EQ(v->status, 200) << v->body;
    Json data = parseJson(v->body)["data"];
    EXPECT_EQ(data["valid"], c.valid);
    EXPECT_EQ(data["approved"], true);
    EXPECT_EQ(data["factorId"], c.body["factor_id"]);
  }
  // Nothing in the verify reply carries the code. Posting the transaction again, which only showed
  // the page before, now redirects with it.
  std::string code = flow.codeFrom(flow.repostTransaction());
  auto t = flow.exchange(code, flow.verifier);
  ASSERT_EQ(t->status, 200) << t->body;
  auto v =
      apiGet(*client, "/api/1/vehicles", parseJson(t->body)["access_token"].get<std::string>());
  EXPECT_EQ(parseJson(v->body)["response"][0]["display_name"], "Bob's car");
}

TEST_F(TeslaSimSignIn, MfaVerifyRefusesForeignCsrfAndMissingCookie) {
  ASSERT_EQ(flow.start()->status, 200);
  ASSERT_EQ(flow.login("bob@example.com", "bob-pass")->status, 200);
  // The passcode is right, so the forged _csrf alone accounts for the 403. Without the field the
  // same body is accepted at the end of the test.
  Json body = {{"transaction_id", flow.hidden["transaction_id"]},
               {"factor_id", "f-1"},
               {"passcode", "012345"},
               {"_csrf", "forged"}};
  EXPECT_EQ(flow.verify(body)->status, 403);
  body.erase("_csrf");
  // The real cookie is kept so that it can be put back. The last check then shows that none of the
  // refusals closed the transaction.
  std::string cookie = flow.cookie;
  flow.cookie = "tesla-auth.sid=s%3Aforged.sig";
  EXPECT_EQ(flow.verify(body)->status, 403);
  EXPECT_EQ(flow.factors()->status, 403);
  flow.cookie = cookie;
  EXPECT_EQ(parseJson(flow.verify(body)->body)["data"]["valid"], true);
}

TEST_F(TeslaSimSignIn, CodeExchangeRefusals) {
  // Each row gets one part of the exchange wrong and keeps the other right; both end in the same
  // error, which does not say which part it was.
  struct Case {
    const char* name;
    bool wrongVerifier;
    std::string redirect;
  };
  for (const Case& c : {Case{"wrong verifier", true, kRedirect},
                        Case{"other redirect_uri", false, "https://example.com/cb"}}) {
    SCOPED_TRACE(c.name);
    SignInFlow f{*client};
    ASSERT_EQ(f.start()->status, 200);
    std::string code = f.codeFrom(f.login("alice@example.com", kAlicePassword));
    // newVerifier() gives a verifier that has nothing to do with the challenge sent at the start
    // of this flow.
    auto r = f.exchange(code, c.wrongVerifier ? newVerifier() : f.verifier, c.redirect);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(parseJson(r->body)["error"], "invalid_grant");
    // A failed attempt uses the code up as well.
    EXPECT_EQ(f.exchange(code, f.verifier)->status, 400);
  }
}

TEST_F(TeslaSimSignIn, CodeWorksOnce) {
  ASSERT_EQ(flow.start()->status, 200);
  std::string code = flow.codeFrom(flow.login("alice@example.com", kAlicePassword));
  EXPECT_EQ(flow.exchange(code, flow.verifier)->status, 200);
  // Code and verifier are the ones that just worked, so only the earlier use can explain the
  // refusal.
  auto again = flow.exchange(code, flow.verifier);
  EXPECT_EQ(again->status, 400);
  EXPECT_EQ(parseJson(again->body)["error"], "invalid_grant");
}

TEST_F(TeslaSimSignIn, RefreshGrant) {
  auto post = [&](const Json& body) {
    return client->Post("/oauth2/v3/token", body.dump(), "application/json");
  };
  // One grant serves the whole test and is changed field by field. Each step has to put back what
  // the last one spoiled, or the next refusal would have two possible causes.
  Json grant = {{"grant_type", "refresh_token"},
                {"client_id", "ownerapi"},
                {"refresh_token", "alice-refresh"},
                {"scope", "openid email offline_access"}};
  auto r = post(grant);
  ASSERT_EQ(r->status, 200) << r->body;
  Json token = parseJson(r->body);
  // A renewal brings an id_token, which the exchange of a code does not, and the keys are only
  // checked for presence, not order.
  for (const char* key :
       {"access_token", "refresh_token", "id_token", "expires_in", "token_type"}) {
    EXPECT_TRUE(token.contains(key)) << key;
  }
  EXPECT_EQ(apiGet(*client, "/api/1/vehicles", token["access_token"].get<std::string>())->status,
            200);

  // The form-encoded grant (as some clients send it) works too.
  auto form = client->Post("/oauth2/v3/token",
                           "grant_type=refresh_token&client_id=ownerapi&refresh_token=" +
                               token["refresh_token"].get<std::string>(),
                           "application/x-www-form-urlencoded");
  // The token was put into the form without escaping. That works because a JWT is made of letters,
  // digits, "-", "_" and dots, which mean nothing special there.
  EXPECT_EQ(form->status, 200) << form->body;

  grant["refresh_token"] = "unknown";
  auto unknown = post(grant);
  EXPECT_EQ(unknown->status, 401);
  Json err = parseJson(unknown->body);
  EXPECT_EQ(err["error"], "login_required");
  EXPECT_EQ(err["error_description"], "Login required");
  EXPECT_TRUE(
      err["error_uri"].get<std::string>().starts_with("https://auth.tesla.com/error/reference/"));

  grant["refresh_token"] = "alice-refresh";
  grant["client_id"] = "someone";
  EXPECT_EQ(post(grant)->status, 401);
  // The client is right again, so the grant type is the only thing left to refuse.
  grant["client_id"] = "ownerapi";
  grant["grant_type"] = "password";
  EXPECT_EQ(parseJson(post(grant)->body)["error"], "unsupported_grant_type");

  // After a password change (login_required), the refresh token stops working.
  grant["grant_type"] = "refresh_token";
  ASSERT_EQ(control(*client, "/sim/account",
                    {{"email", "alice@example.com"}, {"patch", {{"login_required", true}}}})
                ->status,
            200);
  // The grant now holds the same values as the first one, which was answered with 200; what
  // changed is the account.
  EXPECT_EQ(post(grant)->status, 401);
}

// The claims of a JWT, decoded here without the simulator's code.
Json jwtClaims(const std::string& token) {
  // A JWT is three parts joined by dots, and the claims are the middle one: in "h.p.s" the dots
  // are at 1 and 3, and the text between them is "p". With fewer than two dots the result is a
  // null value, so a caller's comparison fails instead of decoding rubbish.
  const std::size_t first = token.find('.');
  const std::size_t second = token.find('.', first + 1);
  if (first == std::string::npos || second == std::string::npos) return {};
  std::string payload = token.substr(first + 1, second - first - 1);
  // JWTs use the URL form of base64; turning "-" and "_" into "+" and "/" lets one alphabet do for
  // the decoding.
  for (char& c : payload) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (payload.size() % 4 != 0) payload += '=';
  std::string out;
  unsigned bits = 0;
  int held = 0;
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (const char c : payload) {
    if (c == '=') break;
    // Each character adds 6 bits, and a byte is taken as soon as 8 are held. For "eyJ" the values
    // are 30, 50 and 9: after two characters 12 bits are held, the top 8 give 0x7b, "{", and 4
    // remain; the third makes 10, which gives 0x22, a quote, and leaves 2. Bits already used stay
    // in the higher places, where the mask removes them.
    bits = (bits << 6) | static_cast<unsigned>(kAlphabet.find(c));
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xff);
    }
  }
  return parseJson(out);
}

// As Tesla's, the tokens name ".../oauth2/v3/nts" as their issuer, and no token endpoint answers
// there: only /oauth2/v3/token does, in each region.
TEST_F(TeslaSimSignIn, TokensNameTheNtsIssuerWhereNoTokenEndpointAnswers) {
  const Json grant = {{"grant_type", "refresh_token"},
                      {"client_id", "ownerapi"},
                      {"refresh_token", "alice-refresh"}};
  // The grant is one that the right endpoint accepts just below, so the 404 is due to the path and
  // not to the token.
  for (const char* path : {"/oauth2/v3/nts/token", "/cn/oauth2/v3/nts/token"}) {
    SCOPED_TRACE(path);
    auto none = client->Post(path, grant.dump(), "application/json");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 404);
  }
  auto r = client->Post("/oauth2/v3/token", grant.dump(), "application/json");
  ASSERT_EQ(r->status, 200) << r->body;
  const Json token = parseJson(r->body);
  for (const char* key : {"access_token", "refresh_token", "id_token"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(jwtClaims(token[key].get<std::string>())["iss"], sim.url() + "/oauth2/v3/nts");
  }
  // Whoever reads the refresh token finds the working endpoint in its audience, while the issuer
  // leads to an address that gives no tokens.
  EXPECT_EQ(jwtClaims(token["refresh_token"].get<std::string>())["aud"],
            sim.url() + "/oauth2/v3/token");

  // A region's tokens name its own issuer; its token endpoint is its own /oauth2/v3/token.
  const Json cnGrant = {{"grant_type", "refresh_token"},
                        {"client_id", "ownerapi"},
                        {"refresh_token", token["refresh_token"]}};
  // The refresh token came from the default region, yet this endpoint accepts it. The new token
  // names the region that answered, not the one the old token came from.
  auto cn = client->Post("/cn/oauth2/v3/token", cnGrant.dump(), "application/json");
  ASSERT_EQ(cn->status, 200) << cn->body;
  EXPECT_EQ(jwtClaims(parseJson(cn->body)["access_token"].get<std::string>())["iss"],
            sim.url() + "/cn/oauth2/v3/nts");
}

TEST_F(TeslaSimSignIn, AccountOfAnotherRegionIsSentThere) {
  // The address in the query is what lets the service see the region before any page is shown.
  auto r = client->Get("/oauth2/v3/authorize?" + flow.query("chen@example.com"));
  ASSERT_EQ(r->status, 303);
  std::string location = r->get_header_value("Location");  // percent-decoded by httplib
  EXPECT_TRUE(location.starts_with(sim.url() + "/cn/oauth2/v3/authorize?")) << location;
  // The whole query has to survive the redirect, the PKCE challenge and the state included, or the
  // sign-in could not be finished there. queryOf reads what follows a question mark, hence the one
  // added here.
  EXPECT_EQ(queryOf(location), queryOf("?" + flow.query("chen@example.com")));

  // Without the redirect the default region does not know the account.
  ASSERT_EQ(flow.start()->status, 200);
  // The password is right, but a 200 means the form again; a sign-in without MFA would be a 302.
  EXPECT_EQ(flow.login("chen@example.com", "chen-pass")->status, 200);

  SignInFlow cn{*client, "/cn"};
  ASSERT_EQ(cn.start("chen@example.com")->status, 200);
  auto redirect = cn.login("chen@example.com", "chen-pass");
  ASSERT_EQ(redirect->status, 302);
  EXPECT_EQ(queryOf(redirect->get_header_value("Location"))["issuer"], sim.url() + "/cn/oauth2/v3");
  std::string code = cn.codeFrom(redirect);
  // A code is good only in the region that gave it. The verifier is the right one, so the host is
  // what is refused.
  SignInFlow wrongHost{*client};
  EXPECT_EQ(wrongHost.exchange(code, cn.verifier)->status, 400);

  // A new sign-in gets a code that was not offered anywhere else. It also starts without an
  // address, which the region's own page allows.
  SignInFlow cn2{*client, "/cn"};
  ASSERT_EQ(cn2.start()->status, 200);
  std::string code2 = cn2.codeFrom(cn2.login("chen@example.com", "chen-pass"));
  EXPECT_EQ(cn2.exchange(code2, cn2.verifier)->status, 200);
}

// Served over HTTPS, the addresses the sign-in builds (the issuer in the redirect, another
// region's sign-in) say https too.
TEST(TeslaSimSignInOverHttps, TheAddressesItBuildsAreHttps) {
  // The second argument holds command-line options for the simulator.
  harness::TeslaSim sim{harness::ScenarioText{kScenario}, {"--tls-ca-out", "ca.pem"}};
  // The later checks compare with sim.url(), so they say something about https only if this holds.
  ASSERT_TRUE(sim.url().starts_with("https://127.0.0.1:")) << sim.url();
  auto client = clientFor(sim);
  SignInFlow flow{*client};
  ASSERT_EQ(flow.start()->status, 200);
  auto r = flow.login("alice@example.com", kAlicePassword);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 302) << r->body;
  EXPECT_EQ(queryOf(r->get_header_value("Location"))["issuer"], sim.url() + "/oauth2/v3");
  EXPECT_EQ(flow.exchange(flow.codeFrom(r), flow.verifier)->status, 200);

  auto moved = client->Get("/oauth2/v3/authorize?" + flow.query("chen@example.com"));
  ASSERT_TRUE(moved);
  ASSERT_EQ(moved->status, 303);
  EXPECT_TRUE(
      moved->get_header_value("Location").starts_with(sim.url() + "/cn/oauth2/v3/authorize?"))
      << moved->get_header_value("Location");
}

// Refresh tokens that Tesla allows once: each renewal answers a new one in the form it came in,
// and a spent one is refused as Tesla refuses it.
TEST(TeslaSimRefresh, SingleUseTokensKeepTheirFormAndAreRefusedOnceSpent) {
  // The scenario is changed as text: substr(1) drops the opening brace, and the new text brings
  // its own together with the first key.
  std::string scenario = R"({"single_use_refresh":true,)" + kScenario.substr(1);
  const std::string bob = R"({"account": "bob@example.com", "access_token": "bob-token"})";
  // The text in bob must occur in the scenario exactly as written, or replace throws. It is put
  // back with a second token behind it, whose access token expired 60 seconds ago and whose
  // refresh token is opaque, the form the first row below needs.
  scenario.replace(scenario.find(bob), bob.size(),
                   bob + R"(, {"account": "bob@example.com", "access_token": "bob-old",)"
                         R"( "refresh_token": "NA_0123456789abcdef", "expires_in": -60})");
  harness::TeslaSim sim{harness::ScenarioText{scenario}};
  auto client = clientFor(sim);
  auto refresh = [&](const std::string& token) {
    return client->Post("/oauth2/v3/token",
                        Json{{"grant_type", "refresh_token"},
                             {"client_id", "ownerapi"},
                             {"refresh_token", token},
                             {"scope", "openid email offline_access"}}
                            .dump(),
                        "application/json");
  };
  const struct {
    const char* form;
    std::string first;
    std::regex next;
  } cases[] = {
      {"opaque", "NA_0123456789abcdef", std::regex("NA_[0-9a-f]{64}")},
      {"JWT", "alice-refresh", std::regex("eyJ[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    std::string token = c.first;
    // The second round renews the token that the first one gave, so a replacement is shown to work
    // once, to keep its form and to be refused afterwards, just like the original.
    for (int round = 0; round < 2; ++round) {
      auto r = refresh(token);
      ASSERT_EQ(r->status, 200) << r->body;
      const Json reply = parseJson(r->body);
      const std::string next = reply["refresh_token"].get<std::string>();
      EXPECT_TRUE(std::regex_match(next, c.next)) << next;
      EXPECT_EQ(
          apiGet(*client, "/api/1/vehicles", reply["access_token"].get<std::string>())->status,
          200);
      // The old token is tried after its replacement was issued but before that is used. In the
      // next round the replacement still works, so the attempt did not cancel it.
      auto spent = refresh(token);
      EXPECT_EQ(spent->status, 401);
      // The whole body is compared: a spent token gets these two keys and nothing more, while the
      // unknown one in RefreshGrant also gets an error_uri.
      EXPECT_EQ(parseJson(spent->body),
                (Json{{"error", "login_required"}, {"error_description", "Login required"}}));
      token = next;
    }
  }
}

// A region the scenario gives an address of its own is a host of its own, as auth.tesla.cn is:
// its sign-in, MFA included, sits at the same paths as the default region's.
TEST(TeslaSimRegions, RegionWithAnAddressOfItsOwnSignsInThereAtTheUsualPaths) {
  std::string scenario = R"({"regions":{"cn":{"host":"127.0.0.1"}},)" + kScenario.substr(1);
  const std::string chen = R"("region": "cn",)";
  // The account gets a passcode here, so that the MFA pages are tried at the region's own address
  // as well.
  scenario.replace(scenario.find(chen), chen.size(),
                   R"("region": "cn", "mfa": {"passcode": "654321"},)");
  harness::TeslaSim sim{harness::ScenarioText{scenario}};
  const std::string out = sim.stdoutText();
  const std::string shown = "region cn listening on http://127.0.0.1:";
  // The region's port is not known beforehand and is read from what the simulator prints. stoi
  // stops at the first character that is not a digit, so "40123" followed by a line break gives
  // 40123.
  const auto at = out.find(shown);
  ASSERT_NE(at, std::string::npos) << out;
  const int port = std::stoi(out.substr(at + shown.size()));
  const std::string regional = "http://127.0.0.1:" + std::to_string(port);
  auto main = clientFor(sim);
  httplib::Client region("127.0.0.1", port);

  // This flow is used only for its query; the sign-in itself begins anew at the address the
  // redirect names.
  SignInFlow discover{*main};
  auto r = main->Get("/oauth2/v3/authorize?" + discover.query("chen@example.com"));
  ASSERT_EQ(r->status, 303);
  EXPECT_TRUE(r->get_header_value("Location").starts_with(regional + "/oauth2/v3/authorize?"))
      << r->get_header_value("Location");

  // No "/cn" prefix here: the region has its own host, and the flow uses the same paths as for the
  // default region.
  SignInFlow cn{region};
  ASSERT_EQ(cn.start("chen@example.com")->status, 200);
  auto mfa = cn.login("chen@example.com", "chen-pass");
  ASSERT_EQ(mfa->status, 200);
  EXPECT_NE(mfa->body.find("/oauth2/v3/authorize/mfa/verify"), std::string::npos);
  auto factors = cn.factors();
  ASSERT_EQ(factors->status, 200) << factors->body;
  // The id is taken from the reply, as the scenario text above names none. The second sign-in
  // below uses it again for the same account.
  const std::string factor = parseJson(factors->body)["data"][0]["id"].get<std::string>();
  auto verified = cn.verify({{"transaction_id", cn.hidden["transaction_id"]},
                             {"factor_id", factor},
                             {"passcode", "654321"}});
  ASSERT_EQ(verified->status, 200);
  EXPECT_EQ(parseJson(verified->body)["data"]["valid"], true);
  auto redirect = cn.repostTransaction();
  ASSERT_EQ(redirect->status, 302) << redirect->body;
  EXPECT_EQ(queryOf(redirect->get_header_value("Location"))["issuer"], regional + "/oauth2/v3");
  const std::string code = cn.codeFrom(redirect);
  SignInFlow elsewhere{*main};
  EXPECT_EQ(elsewhere.exchange(code, cn.verifier)->status, 400);  // a code of another region

  // The first code was offered to the wrong host, so the exchange that should succeed gets a code
  // from a complete new sign-in.
  SignInFlow again{region};
  ASSERT_EQ(again.start()->status, 200);
  ASSERT_EQ(again.login("chen@example.com", "chen-pass")->status, 200);
  again.factors();
  // The reply is not checked here, because a passcode that was not accepted would leave the next
  // step without a code and the exchange without its 200.
  again.verify({{"transaction_id", again.hidden["transaction_id"]},
                {"factor_id", factor},
                {"passcode", "654321"}});
  const std::string code2 = again.codeFrom(again.repostTransaction());
  auto tokens = again.exchange(code2, again.verifier);
  ASSERT_EQ(tokens->status, 200) << tokens->body;
  EXPECT_TRUE(parseJson(tokens->body)["access_token"].get<std::string>().starts_with("eyJ"));
  // The region's address serves only its sign-in.
  EXPECT_EQ(region.Get("/api/1/vehicles")->status, 404);
}

TEST_F(TeslaSimSignIn, RetiredOwnerTokenExchangeIsRefused) {
  // The request carries nothing but its grant type, and the error names that type as the reason.
  auto r = client->Post("/oauth/token",
                        R"({"grant_type":"urn:ietf:params:oauth:grant-type:jwt-bearer"})",
                        "application/json");
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(parseJson(r->body)["error"], "unsupported_grant_type");
}

}  // namespace
}  // namespace simtest
