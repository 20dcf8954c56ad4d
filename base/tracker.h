#pragma once
#include <string>

namespace base {

// A fresh version-4 UUID in canonical lower-case text, from a cryptographic random source; it
// ties a failure the user sees to the log line that explains it.
std::string newTracker();

}  // namespace base
