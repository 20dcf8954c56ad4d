#pragma once
// Tesla's published test keys and values (vehicle-command, pkg/protocol/protocol.md), and hex
// helpers, for the command protocol's tests and fuzz target.
#include <cstdlib>
#include <string>
#include <string_view>

#include "tesla/vcp/crypto.h"
#include "tesla/vcp/messages.h"
#include "tesla/vcp/session.h"

namespace vcptest {

inline constexpr const char* kVin = "5YJ30123456789ABC";

inline constexpr const char* kVehicleKeyPem = R"(-----BEGIN EC PRIVATE KEY-----
MHcCAQEEIDRO5bRmp88e6xK29QMx2y5exYNO9fS+/P2MvlXCUo1woAoGCCqGSM49
AwEHoUQDQgAEx6H0cThIaqRymXFJSHjTOxok45Vx90im4WxZVbPYd9OmqqDpVRZk
dK9dMsQQ9DmiI0E3rRuwhf1OiBPJWPEdlw==
-----END EC PRIVATE KEY-----
)";
inline constexpr const char* kVehiclePublicPem = R"(-----BEGIN PUBLIC KEY-----
MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEx6H0cThIaqRymXFJSHjTOxok45Vx
90im4WxZVbPYd9OmqqDpVRZkdK9dMsQQ9DmiI0E3rRuwhf1OiBPJWPEdlw==
-----END PUBLIC KEY-----
)";
inline constexpr const char* kVehiclePoint =
    "04c7a1f47138486aa4729971494878d33b1a24e39571f748a6e16c5955b3d877d3a6aaa0e955166474af5d32c410f4"
    "39a2234137ad1bb085fd4e8813c958f11d97";

inline constexpr const char* kClientKeyPem = R"(-----BEGIN EC PRIVATE KEY-----
MHcCAQEEICU4zcKal8GcHpmmN9bPT4yXDBGLVu3h5jI+bRYsSzDboAoGCCqGSM49
AwEHoUQDQgAEsra8aMLaBmXOZWgVWUmWxiOU7di+qQX+eBp1T+aoRacUMwkC8iXp
Jp1GbgWzSZgf2p2FzCPG+0RKpztikQXcbg==
-----END EC PRIVATE KEY-----
)";
inline constexpr const char* kClientPublicPem = R"(-----BEGIN PUBLIC KEY-----
MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEsra8aMLaBmXOZWgVWUmWxiOU7di+
qQX+eBp1T+aoRacUMwkC8iXpJp1GbgWzSZgf2p2FzCPG+0RKpztikQXcbg==
-----END PUBLIC KEY-----
)";
inline constexpr const char* kClientPoint =
    "04b2b6bc68c2da0665ce656815594996c62394edd8bea905fe781a754fe6a845a714330902f225e9269d466e05b349"
    "981fda9d85cc23c6fb444aa73b629105dc6e";

inline constexpr const char* kSharedKey = "1b2fce19967b79db696f909cff89ea9a";
inline constexpr const char* kSessionInfoKey =
    "fceb679ee7bca756fcd441bf238bf2f338629b41d9eb9c67be1b32c9672ce300";
// The handshake of protocol.md: its request's uuid and routing address, the session info the
// vehicle answered with, and that answer's tag.
inline constexpr const char* kHandshakeUuid = "1588d5a30eabc6f8fc9a951b11f6fd11";
inline constexpr const char* kHandshakeAddress = "2c907bd76c640d360b3027dc7404efde";
inline constexpr const char* kSessionInfo =
    "0806124104c7a1f47138486aa4729971494878d33b1a24e39571f748a6e16c5955b3d877d3a6aaa0e955166474af5d"
    "32c410f439a2234137ad1bb085fd4e8813c958f11d971a104c463f9cc0d3d26906e982ed224adde6255a0a0000";
inline constexpr const char* kSessionInfoTag =
    "996c1fe38331be138f8039c194b14db2198846ed7d8251e6749284d7b32ea002";
inline constexpr const char* kEpoch = "4c463f9cc0d3d26906e982ed224adde6";

inline std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// For the constants of tests: a text that is not hex is a slip in the test, and aborts.
inline std::string unhex(std::string_view text) {
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    std::abort();
  };
  if (text.size() % 2 != 0) std::abort();
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out += static_cast<char>(digit(text[i]) << 4 | digit(text[i + 1]));
  }
  return out;
}

// A key of the constants above; a failure throws, and fails the test.
inline tesla::vcp::PrivateKey load(const char* pem) {
  return tesla::vcp::PrivateKey::fromPem(pem).value();
}

// The handshake request of protocol.md, as a session would have sent it.
inline tesla::vcp::SentRequest publishedRequest() {
  tesla::vcp::SentRequest r;
  r.uuid = unhex(kHandshakeUuid);
  r.routingAddress = unhex(kHandshakeAddress);
  return r;
}

// The vehicle's answer to it in protocol.md.
inline tesla::vcp::RoutableMessage publishedAnswer() {
  using namespace tesla::vcp;
  RoutableMessage m;
  m.toDestination = Destination{.domain = std::nullopt, .routingAddress = unhex(kHandshakeAddress)};
  m.fromDestination = Destination{.domain = Domain::infotainment, .routingAddress = std::nullopt};
  m.payloadKind = PayloadKind::sessionInfo;
  m.payload = unhex(kSessionInfo);
  m.signatureData = SignatureData{.signerIdentity = std::nullopt,
                                  .kind = SignatureKind::sessionInfoTag,
                                  .personalized = {},
                                  .sessionInfoTag = unhex(kSessionInfoTag),
                                  .response = {}};
  m.requestUuid = unhex(kHandshakeUuid);
  return m;
}

}  // namespace vcptest
