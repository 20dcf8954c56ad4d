#pragma once
// The bot's key on disk: the private key file it signs with, and a new key pair made for it.
// Error texts name the file and what is wrong with it, never its content.
#include <string>

#include "base/result.h"
#include "tesla/vcp/crypto.h"

namespace tesla::vcp {

// Refused when missing, not a regular file, unreadable, readable by group or others, or not a
// PEM P-256 private key.
base::Result<PrivateKey> loadPrivateKeyFile(const std::string& path);

// Where Tesla's developer documentation names them.
inline constexpr const char* kPrivateKeyFileName = "private-key.pem";
inline constexpr const char* kPublicKeyFileName = "public-key.pem";

struct KeyPairFiles {
  std::string privateKey;  // DIR/private-key.pem, mode 0600
  std::string publicKey;   // DIR/public-key.pem, mode 0644
};

// Makes a new P-256 key pair in the existing folder `dir`. Never overwrites: when either file is
// already there, nothing is written.
base::Result<KeyPairFiles> createKeyPair(const std::string& dir);

}  // namespace tesla::vcp
