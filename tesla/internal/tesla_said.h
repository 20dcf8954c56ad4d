#pragma once
// Tesla's own words about a failure (a sign-in page's message, a token endpoint's
// error_description, an API's or a signing proxy's `error`), put into the error text behind a
// tracker, where the operator reads them. Internal to tesla.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tesla {

// The most of Tesla's words an error text quotes.
inline constexpr std::size_t kSaidLimit = 200;

// "; Tesla said: \"…\"", or nothing when `text` is blank. The words are trimmed; every word that
// looks like a token (a JWT, a long run of letters and digits) or holds one of `secrets` (what
// the request carried: a refresh token, a password) becomes "*****"; at most kSaidLimit bytes of
// them are kept ("..." marks a cut); and they are quoted as base::quoted quotes, so no control
// byte reaches a log line.
[[nodiscard]] std::string teslaSaid(std::string_view text,
                                    const std::vector<std::string>& secrets = {});

}  // namespace tesla
