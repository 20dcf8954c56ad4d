#pragma once
// Whether a Tesla host answers at all, for an operator's check before the first command: one GET
// of a base address, with no token and no password.
#include <chrono>
#include <string>

#include "base/result.h"
#include "tesla/settings.h"

namespace tesla {

// The HTTP status `baseUrl` answers a bare GET with; any status counts as an answer, since the
// TLS handshake (with the system's CAs) has then succeeded. Fails with why there was no answer:
// a refused address (http:// to a host that is not loopback), a name that does not resolve, a
// refused connection, a certificate that does not verify, a time-out. `caFile`, when given, is
// trusted instead of the system's certificates, as the client trusts it for the API base.
[[nodiscard]] base::Result<int> probeHost(const std::string& baseUrl,
                                          std::chrono::milliseconds timeout,
                                          TlsVersion tlsMinimum = Settings{}.tlsMinimum,
                                          const std::string& caFile = {});

}  // namespace tesla
