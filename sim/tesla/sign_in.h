#pragma once
// The simulated sign-in service (SSO v3): login page, credential post, MFA, token grants.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/tesla/exchange.h"
#include "sim/tesla/world.h"

namespace sim {

class SignIn {
 public:
  // `region` is the path prefix's region ("" for none); `rest` follows "/oauth2/v3/".
  void handle(Exchange& x, World& w, const std::string& region, std::string_view rest);
  // The retired owner-API token exchange at /oauth/token.
  static void legacyOwnerToken(Exchange& x);
  Json codesJson() const;

  // A code exchange's outcome: whose code it was, or Tesla's error word and description.
  struct Redeemed {
    std::string account;
    std::string state;
  };
  struct Refusal {
    std::string error;
    std::string description;
  };
  // Uses up `code` if it was issued to `clientId` for `redirectUri` within the last minutes, and
  // in `region` unless that is nullopt (Fleet's one token host takes every region's codes). The
  // verifier is checked when the sign-in began with a challenge.
  std::expected<Redeemed, Refusal> redeemCode(World& w, TimePoint now,
                                              const std::optional<std::string>& region,
                                              const std::string& clientId, const std::string& code,
                                              const std::string& verifier,
                                              const std::string& redirectUri);

 private:
  struct Session {
    std::string sid;
    std::string csrf;
    std::string transactionId;
    std::string region;
    TextMap query;        // step 1's parameters
    std::string account;  // set once the credentials were right
    bool awaitingMfa = false;
    bool mfaVerified = false;
    std::string mfaCsrf;
    std::string challengeId;
    TimePoint created;
  };
  struct Code {
    std::string code;
    std::string clientId;
    std::string account;
    std::string challenge;
    std::string redirectUri;
    std::string state;
    std::string region;
    TimePoint issued;
    bool used = false;
  };

  void getAuthorize(Exchange& x, World& w, const std::string& region);
  void postAuthorize(Exchange& x, World& w, const std::string& region);
  void mfaFactors(Exchange& x, World& w, const std::string& region);
  void mfaVerify(Exchange& x, World& w, const std::string& region);
  void token(Exchange& x, World& w, const std::string& region);

  Session* sessionOf(Exchange& x, const std::string& region);
  void redirectWithCode(Exchange& x, Session& s, const std::string& region);
  void dropSession(const Session& s);

  std::vector<Session> sessions_;
  std::vector<Code> codes_;
};

}  // namespace sim
