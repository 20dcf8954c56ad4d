#pragma once
// Sign-in with username and password by Tesla's SSO (OAuth 2.0 authorization code with PKCE):
// the login page and its hidden fields, the credential post, the multi-factor branch when the
// account has one, and the code exchange. Nothing is retried: the SSO blocks clients that repeat.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "tesla/client.h"
#include "tesla/settings.h"

namespace tesla {

// One registered second factor, as the factors list describes it.
struct MfaDevice {
  std::string id;
  std::string name;
  std::string factorType;      // e.g. "token:software"
  std::string factorProvider;  // e.g. "TESLA"
  std::int64_t securityLevel = 0;
  bool dispatchRequired = false;
};

// Asked only when the account requires a second factor: picks a device and gives its passcode.
using MfaCallback = std::function<base::Result<std::pair<MfaDevice, std::string /*passcode*/>>(
    const std::vector<MfaDevice>&)>;

// Error texts never hold the password, the code or a token. Wrong credentials give
// "Tesla sign-in failed: wrong username or password".
base::Result<TeslaClient> signIn(const Endpoints& endpoints, const std::string& username,
                                 const std::string& password, const MfaCallback& mfa,
                                 Settings settings = {});

}  // namespace tesla
