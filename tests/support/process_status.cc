/*
 * Finds one field in the status text the kernel gives for a process.
 */
#include "process_status.h"

#include <cstdlib>
#include <sstream>

#include "files.h"

namespace harness {

long statusField(int pid, const std::string& key) {
  std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/status"));
  const std::string prefix = key + ":";
  for (std::string line; std::getline(in, line);) {
    // strtol skips the blanks and stops at the unit: "VmRSS:   5120 kB" gives 5120.
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

long residentKiB(int pid) {
  return statusField(pid, "VmRSS");
}

}  // namespace harness
