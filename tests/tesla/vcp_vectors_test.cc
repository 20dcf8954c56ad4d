// Tesla's published test vectors for the command protocol (protocol.md and
// internal/authentication/metadata_test.go in teslamotors/vehicle-command), checked against
// this implementation's pieces.
#include <gtest/gtest.h>

#include "tesla/vcp/car_server.h"
#include "tesla/vcp/command.h"
#include "tesla/vcp/crypto.h"
#include "tesla/vcp/messages.h"
#include "tesla/vcp/metadata.h"
#include "tesla/vcp/vcsec.h"
#include "tests/tesla/vcp_test_keys.h"

namespace {

using namespace tesla::vcp;
using vcptest::hex;
using vcptest::unhex;

TEST(VcpVectors, TheTestKeysHaveTheirPublishedPoints) {
  EXPECT_EQ(hex(vcptest::load(vcptest::kClientKeyPem).publicPoint()), vcptest::kClientPoint);
  EXPECT_EQ(hex(vcptest::load(vcptest::kVehicleKeyPem).publicPoint()), vcptest::kVehiclePoint);
  auto vehicle = publicPointFromPem(vcptest::kVehiclePublicPem);
  ASSERT_TRUE(vehicle);
  EXPECT_EQ(hex(*vehicle), vcptest::kVehiclePoint);
  // And back: the PEM this code writes is the one Tesla publishes.
  EXPECT_EQ(vcptest::load(vcptest::kClientKeyPem).publicPem().value(), vcptest::kClientPublicPem);
}

TEST(VcpVectors, BothSidesAgreeOnTheSharedKey) {
  auto fromClient = vcptest::load(vcptest::kClientKeyPem).sharedKey(unhex(vcptest::kVehiclePoint));
  auto fromVehicle = vcptest::load(vcptest::kVehicleKeyPem).sharedKey(unhex(vcptest::kClientPoint));
  ASSERT_TRUE(fromClient && fromVehicle);
  EXPECT_EQ(hex(fromClient->view()), vcptest::kSharedKey);
  EXPECT_EQ(hex(fromVehicle->view()), vcptest::kSharedKey);
}

// A shared x coordinate with a leading zero byte keeps all 32 bytes before SHA-1 (Tesla's
// TestSharedSecretPadding: scalar 0x013f against that test's point). The value was computed
// with `openssl pkeyutl -derive | openssl dgst -sha1`: x = 00b3771a…, K = SHA1(x)[:16].
TEST(VcpVectors, ASharedSecretWithALeadingZeroKeepsItsWidth) {
  const char* smallScalar = R"(-----BEGIN EC PRIVATE KEY-----
MHcCAQEEIAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAE/oAoGCCqGSM49
AwEHoUQDQgAEPd+0SH3cc2ZylQ6OB7jRvdMDMBFehweiqrbYF2hEcoOuicWXS+j/
+eo6imb+8aQXWlRpAJIYfjo9MCFE8zgMtg==
-----END EC PRIVATE KEY-----
)";
  const std::string peer = unhex(
      "04c4ff45b968e87469af648ed34c34a934d74a1d76f272d153fc81114ddfecc178f688e62bec19c9b144e94153"
      "61fa4fecab5ded4336336b9751c9a78ffa270fae");
  auto k = vcptest::load(smallScalar).sharedKey(peer);
  ASSERT_TRUE(k);
  EXPECT_EQ(hex(k->view()), "084d30f8ae9dd9dbdf48cbc5fdb8af85");
}

TEST(VcpVectors, SessionInfoKeyMetadataAndTag) {
  SharedKey k;
  const std::string raw = unhex(vcptest::kSharedKey);
  std::copy(raw.begin(), raw.end(), k.data());
  auto keys = deriveSessionKeys(k);
  ASSERT_TRUE(keys);
  EXPECT_EQ(hex(keys->sessionInfo.view()), vcptest::kSessionInfoKey);

  auto metadata = sessionInfoMetadata(vcptest::kVin, unhex(vcptest::kHandshakeUuid));
  ASSERT_TRUE(metadata);
  EXPECT_EQ(hex(*metadata),
            "000106021135594a333031323334353637383941424306101588d5a30eabc6f8fc9a951b11f6fd11ff");
  auto tag = hmacSha256(keys->sessionInfo.view(), *metadata + unhex(vcptest::kSessionInfo));
  ASSERT_TRUE(tag);
  EXPECT_EQ(hex(*tag), vcptest::kSessionInfoTag);
}

TEST(VcpVectors, TheSessionInfoDecodesAndEncodesBack) {
  const std::string bytes = unhex(vcptest::kSessionInfo);
  auto info = decodeSessionInfo(bytes);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->counter, 6u);
  EXPECT_EQ(hex(info->publicKey), vcptest::kVehiclePoint);
  EXPECT_EQ(hex(info->epoch), vcptest::kEpoch);
  EXPECT_EQ(info->clockTime, 2650u);
  EXPECT_EQ(info->status, SessionInfoStatus::ok);
  EXPECT_EQ(encode(*info), bytes);
}

TEST(VcpVectors, TheAesGcmExample) {
  auto metadata = commandMetadata(CommandFields{.type = SignatureType::aesGcmPersonalized,
                                                .domain = Domain::infotainment,
                                                .vin = vcptest::kVin,
                                                .epoch = unhex(vcptest::kEpoch),
                                                .expiresAt = 2655,
                                                .counter = 7,
                                                .flags = 0});
  ASSERT_TRUE(metadata);
  EXPECT_EQ(hex(*metadata),
            "000105010103021135594a333031323334353637383941424303104c463f9cc0d3d26906e982ed224add"
            "e6040400000a5f050400000007ff");
  SharedKey k;
  const std::string raw = unhex(vcptest::kSharedKey);
  std::copy(raw.begin(), raw.end(), k.data());
  const std::string aad = sha256(*metadata);
  auto sealed = aesGcmSeal(k, unhex("120452020801"), aad, unhex("dbf79447fa156674dae1caed"));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(hex(sealed->ciphertext), "38038e8c0f2e");
  EXPECT_EQ(hex(sealed->tag), "8e128da165f162f4d7d2c8da866cf82a");
  auto opened = aesGcmOpen(k, sealed->nonce, sealed->ciphertext, sealed->tag, aad);
  ASSERT_TRUE(opened);
  EXPECT_EQ(hex(*opened), "120452020801");
}

TEST(VcpVectors, TheMetadataChecksum) {
  auto metadata = Metadata()
                      .addByte(Tag::signatureType, 0x05)
                      .addByte(Tag::domain, 0x02)
                      .add(Tag::personalization, "testVIN")
                      .add(Tag::epoch, unhex("aada928a4f215f55f9e6e45e66b6521e"))
                      .addUint32(Tag::expiresAt, 0x0e74)
                      .addUint32(Tag::counter, 0x053a)
                      .finish();
  ASSERT_TRUE(metadata);
  EXPECT_EQ(hex(sha256(*metadata)),
            "abab04d804499813382efd74a06791ce2de77743960324"
            "6dfbaa8392ca05868e");
}

TEST(VcpVectors, TheDebugLineMessageDecodesAndEncodesBack) {
  const std::string bytes = unhex(
      "320208023a1212100a7962c10d38b61dd2a7722780a4f0969a031005514f57616bcc81a8ce0f9d7b4832295204"
      "0a020805");
  auto m = decodeRoutableMessage(bytes);
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->toDestination && m->toDestination->domain);
  EXPECT_EQ(*m->toDestination->domain, Domain::vehicleSecurity);
  ASSERT_TRUE(m->fromDestination && m->fromDestination->routingAddress);
  EXPECT_EQ(hex(*m->fromDestination->routingAddress), "0a7962c10d38b61dd2a7722780a4f096");
  EXPECT_EQ(m->payloadKind, PayloadKind::protobufMessage);
  EXPECT_EQ(hex(m->payload), "0a020805");
  EXPECT_EQ(hex(m->uuid), "05514f57616bcc81a8ce0f9d7b483229");
  EXPECT_EQ(encode(*m), bytes);
}

// Encodings checked with protoc 3.21 against Tesla's .proto files.
TEST(VcpVectors, CommandPayloads) {
  const struct {
    CommandKind kind;
    const char* hex;
  } cases[] = {
      {CommandKind::unlock, "1000"},
      {CommandKind::lock, "1001"},
      {CommandKind::actuateRearTrunk, "22022801"},
      {CommandKind::openFrontTrunk, "22023001"},
      {CommandKind::remoteStart, "1014"},
      {CommandKind::honkHorn, "1203da0100"},
      {CommandKind::flashLights, "1203d20100"},
      {CommandKind::chargeStart, "120432021200"},
      {CommandKind::chargeStop, "120432022a00"},
      {CommandKind::climateOn, "120452020801"},
      {CommandKind::climateOff, "12025200"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(payloadOf(Command{.kind = c.kind})), c.hex) << static_cast<int>(c.kind);
  }
  // 21.5 °C and 20 °C as little-endian floats, after the level (TEMP_MAX).
  EXPECT_EQ(hex(payloadOf(Command{.kind = CommandKind::setTemperatures,
                                  .driverCelsius = 21.5F,
                                  .passengerCelsius = 20.0F})),
            "1210720e"
            "2a021a00"
            "350000ac41"
            "3d0000a041");
}

TEST(VcpCommands, TheOwnerApisNamesMapToCommands) {
  const struct {
    const char* name;
    const char* trunk;
    std::optional<CommandKind> kind;
  } cases[] = {
      {"door_lock", "", CommandKind::lock},
      {"door_unlock", "", CommandKind::unlock},
      {"actuate_trunk", "front", CommandKind::openFrontTrunk},
      {"trunk_open", "rear", CommandKind::actuateRearTrunk},
      {"actuate_trunk", "", std::nullopt},
      {"remote_start_drive", "", CommandKind::remoteStart},
      {"honk_horn", "", CommandKind::honkHorn},
      {"flash_lights", "", CommandKind::flashLights},
      {"charge_start", "", CommandKind::chargeStart},
      {"charge_stop", "", CommandKind::chargeStop},
      {"auto_conditioning_start", "", CommandKind::climateOn},
      {"auto_conditioning_stop", "", CommandKind::climateOff},
      {"set_charge_limit", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto command = commandForRestName(c.name, c.trunk);
    EXPECT_EQ(command.has_value(), c.kind.has_value()) << c.name;
    if (command && c.kind) {
      EXPECT_EQ(command->kind, *c.kind) << c.name;
    }
  }
  const auto temps = commandForRestName("set_temps", "", 21.5F, 19.0F);
  ASSERT_TRUE(temps);
  EXPECT_EQ(temps->driverCelsius, 21.5F);
  EXPECT_EQ(temps->passengerCelsius, 19.0F);
  EXPECT_EQ(domainOf(CommandKind::remoteStart), Domain::vehicleSecurity);
  EXPECT_EQ(domainOf(CommandKind::setTemperatures), Domain::infotainment);
}

}  // namespace
