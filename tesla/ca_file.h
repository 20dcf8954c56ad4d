#pragma once
// The operator's CA file for the API base (a signing proxy's own certificate), checked when the
// settings are read, so that a wrong path fails the start rather than every later request.
#include <cstddef>
#include <string>

#include "base/result.h"

namespace tesla {

// Larger than any bundle of certificates; a file beyond it is not read.
inline constexpr std::size_t kMaxCaFileBytes = std::size_t{4} << 20;

// Fails unless `path` names a regular file (not a folder, a device or a pipe) of at most
// kMaxCaFileBytes that holds at least one PEM certificate OpenSSL can read.
[[nodiscard]] base::Result<> checkCaFile(const std::string& path);

}  // namespace tesla
