// The bot's key files: a new pair made in a folder, and the private key loaded back, or refused
// with a reason that quotes nothing of the file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "temp_dir.h"
#include "tesla/vcp/keys.h"
#include "tests/tesla/vcp_test_keys.h"

namespace {

using namespace tesla::vcp;

void writeFile(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(VcpKeys, ANewPairLoadsBackAndIsNeverOverwritten) {
  harness::TempDir dir;
  const mode_t old = ::umask(0);  // the private key is 0600 whatever the umask
  auto files = createKeyPair(dir.path);
  ::umask(old);
  ASSERT_TRUE(files) << files.error().message;
  EXPECT_EQ(files->privateKey, dir.path + "/private-key.pem");
  EXPECT_EQ(files->publicKey, dir.path + "/public-key.pem");
  EXPECT_EQ(modeOf(files->privateKey), 0600u);
  EXPECT_TRUE(readFile(files->privateKey).starts_with("-----BEGIN PRIVATE KEY-----\n"));

  auto key = loadPrivateKeyFile(files->privateKey);
  ASSERT_TRUE(key) << key.error().message;
  const std::string publicPem = readFile(files->publicKey);
  EXPECT_EQ(publicPem, key->publicPem().value());
  EXPECT_EQ(publicPointFromPem(publicPem).value(), key->publicPoint());

  const std::string privateBefore = readFile(files->privateKey);
  auto again = createKeyPair(dir.path);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, files->privateKey + " already exists; it is left as it is");
  EXPECT_EQ(readFile(files->privateKey), privateBefore);
  EXPECT_EQ(readFile(files->publicKey), publicPem);
}

TEST(VcpKeys, ALonePublicKeyIsNotOverwrittenEither) {
  harness::TempDir dir;
  writeFile(dir.path + "/public-key.pem", "mine", 0644);
  auto files = createKeyPair(dir.path);
  ASSERT_FALSE(files);
  EXPECT_EQ(readFile(dir.path + "/public-key.pem"), "mine");
  struct stat st {};
  EXPECT_NE(::stat((dir.path + "/private-key.pem").c_str(), &st), 0);
  EXPECT_FALSE(createKeyPair(dir.path + "/missing"));
}

TEST(VcpKeys, KeyFilesThatAreRefused) {
  harness::TempDir dir;
  const char* p384 = R"(-----BEGIN PRIVATE KEY-----
MIG2AgEAMBAGByqGSM49AgEGBSuBBAAiBIGeMIGbAgEBBDCyr0WwIEFJuU2gyZ7O
/o2rp3KO3vtgEZ/j+vb7OqEDTlgNw7hxDMK1AKdZilKHs0ihZANiAAS+UReBK1dw
w3RIxKRRmTxp+6vZZxQZJd1UCY9Vf5iyHJ4nAacfQgi2gnepj5N1ogPlXPAqoyg9
X9g4oByUUZHOcRrdX/yvHv9dpnzjWhecV4EQtd4dZ/GhFhf6+jhN66g=
-----END PRIVATE KEY-----
)";
  const char* rsa = R"(-----BEGIN PRIVATE KEY-----
MIIBVAIBADANBgkqhkiG9w0BAQEFAASCAT4wggE6AgEAAkEA0102DCgsNA9YA7RP
1z/N5PhW4q9xR2H8zvA61MHFwJf+0jJ8YEHYiuhILF5Pr/5h4gpDqRNpKxqK890/
PKn8UwIDAQABAkAu5/CmogOtSfpuWAWf7zjyJ2qgw+6PuN8xzX5A2P/ZzXn7IwgJ
aItuoIGhWYFrQOvbQJGMRU5IAghTzD+VBRsBAiEA9+p8NgcghoOm7G0QvLX3f0VD
2N86c9b3U2wL5Rso6tkCIQDaQZqej3lihKa9cIhivAcKq8OoPTHEX2Ws3epbhEXt
CwIgVKnqY1UJwYZCQil49sk5zWftJKoPPzIhYobahRJCZfkCIFjJ2YHpsiLe/goR
DprEDUVNDQKTKnzNpkpF2QIz9FJzAiEA5VA1PSbU0WGXFfZHG8xOBM8sm68wU1sc
GRDmPUXHmZ8=
-----END PRIVATE KEY-----
)";
  const char* locked = R"(-----BEGIN ENCRYPTED PRIVATE KEY-----
MIHsMFcGCSqGSIb3DQEFDTBKMCkGCSqGSIb3DQEFDDAcBAgpHCZCj/9YcgICCAAw
DAYIKoZIhvcNAgkFADAdBglghkgBZQMEAQIEEKEXnVcbUPJdyqlHU8fMIRAEgZA4
aWqoAF80yaPuWIZg0E2bYyWKOZrCJid0KN4sRTSaB1gQTywOyj+mSTDlSwUJQoAb
rlECJQfC52tA7Vc+z3o9OD8EFNHAwl38XCSAzA2DsrJ4vsfjr/+Q6ts8D787sev+
cGbL9dTaCs67Taj5VHE9dCQGQPp65HVHFYTmtHxMMExLXLNVtpYVuWn+oA8XV6A=
-----END ENCRYPTED PRIVATE KEY-----
)";
  const struct Case {
    const char* name;
    std::string content;  // none: no file
    mode_t mode;
    std::string reason;
  } cases[] = {
      {"missing", "", 0, "No such file or directory"},
      {"readable by group", vcptest::kClientKeyPem, 0640,
       "readable by group or others (chmod 600 it)"},
      {"readable by others", vcptest::kClientKeyPem, 0604,
       "readable by group or others (chmod 600 it)"},
      {"unreadable", vcptest::kClientKeyPem, 0200, "Permission denied"},
      {"not PEM", "just text\n", 0600, "not a PEM P-256 private key"},
      {"a public key", vcptest::kClientPublicPem, 0600, "not a PEM P-256 private key"},
      {"P-384", p384, 0600, "not a PEM P-256 private key"},
      {"RSA", rsa, 0600, "not a PEM P-256 private key"},
      {"locked with a passphrase", locked, 0400, "not a PEM P-256 private key"},
  };
  const bool root = ::geteuid() == 0;
  for (const auto& c : cases) {
    if (root && c.mode == 0200) continue;  // root reads it anyway
    const std::string path = dir.path + "/" + c.name + ".pem";
    if (c.mode != 0) writeFile(path, c.content, c.mode);
    auto key = loadPrivateKeyFile(path);
    ASSERT_FALSE(key) << c.name;
    EXPECT_EQ(key.error().message, "the key file " + path + ": " + c.reason) << c.name;
  }
  auto folder = loadPrivateKeyFile(dir.path);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, "the key file " + dir.path + ": not a regular file");

  const std::string good = dir.path + "/good.pem";
  writeFile(good, vcptest::kClientKeyPem, 0600);
  auto key = loadPrivateKeyFile(good);
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_EQ(vcptest::hex(key->publicPoint()), vcptest::kClientPoint);
  writeFile(good, vcptest::kClientKeyPem, 0400);
  EXPECT_TRUE(loadPrivateKeyFile(good));
}

}  // namespace
