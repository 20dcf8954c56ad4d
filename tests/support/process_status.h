#pragma once
// What /proc says of a running process.
#include <string>

namespace harness {

// A number field of /proc/PID/status ("VmRSS", "Threads", ...); -1 when unknown.
long statusField(int pid, const std::string& key);
// The resident memory of a running process (VmRSS), in KiB; -1 when unknown.
long residentKiB(int pid);

}  // namespace harness
