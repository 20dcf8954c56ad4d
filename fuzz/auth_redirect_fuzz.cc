// The Location of the sign-in's redirect -> the authorization code and the token endpoint. The code
// comes only with our state, and it may only travel to the SSO host in use or to one of Tesla's
// SSO hosts over https: whatever the issuer says, the token URL's origin is one of those. Errors
// go to the log: no raw control characters.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "tesla/sign_in_redirect.h"
#include "tesla/url.h"

namespace {

constexpr std::string_view kState = "fuzz-state-5Jq";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view location = fuzz::asText(data, size);
  // Tesla's SSO, and a loopback one as tests and the simulator use.
  const std::string ssoBase =
      size % 2 == 0 ? "https://auth.tesla.com" : "http://127.0.0.1:8443/sso/";
  const auto grant = tesla::readAuthorizationRedirect(location, kState, ssoBase);
  if (!grant) {
    fuzz::check(!fuzz::hasControlChar(grant.error().message),
                "no control character in an error text");
    return 0;
  }

  const auto query = tesla::parseQuery(location);
  const auto state = query.find("state");
  fuzz::check(state != query.end() && state->second == kState, "a code only with our state");
  const auto code = query.find("code");
  fuzz::check(code != query.end() && !grant->code.empty() && grant->code == code->second,
              "the code as the redirect has it");

  fuzz::check(tesla::checkSecureUrl(grant->tokenUrl).has_value(), "a secure token URL");
  const auto parts = tesla::splitUrl(grant->tokenUrl);
  const auto origin = tesla::originOf(grant->tokenUrl);
  const auto ssoOrigin = tesla::originOf(ssoBase);
  fuzz::check(parts && origin && ssoOrigin, "the token URL parses");
  const bool teslaSso = parts->scheme == "https" && parts->port.empty() &&
                        (parts->host == "auth.tesla.com" || parts->host == "auth.tesla.cn");
  fuzz::check(*origin == *ssoOrigin || teslaSso, "the code goes only to an SSO host");
  return 0;
}
