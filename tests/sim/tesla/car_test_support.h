#pragma once
// For the tests that drive a signer against the simulated car: what the car made of each request,
// and a key as its file holds it.
#include <cstdio>
#include <string>
#include <vector>

#include "sim/tesla/json.h"
#include "tesla/vcp/crypto.h"

namespace simtest {

// One line a request, to compare whole exchanges: "TYPE DOMAIN [command] [fault] [status]".
inline std::vector<std::string> carTrail(const std::vector<sim::Json>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) {
    std::string line = r.value("type", "") + " " + r.value("domain", "");
    if (r.contains("command")) line += " " + r["command"].get<std::string>();
    if (r.contains("fault")) line += " " + r["fault"].get<std::string>();
    if (r.contains("status") && r["status"] != "OK") line += " " + r["status"].get<std::string>();
    out.push_back(line);
  }
  return out;
}

// The key as PEM, as `PrivateKey::writePrivatePem` writes it to a file; empty when that fails.
inline std::string privatePem(const tesla::vcp::PrivateKey& key) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return {};
  std::string pem;
  if (key.writePrivatePem(fileno(file))) {
    std::rewind(file);
    pem.resize(4096);
    pem.resize(std::fread(pem.data(), 1, pem.size(), file));
  }
  std::fclose(file);
  return pem;
}

}  // namespace simtest
