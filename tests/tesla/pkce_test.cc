/*
 * Checks the PKCE helpers against fixed values and, where they are random, by their length,
 * characters and mutual match.
 */
#include "tesla/pkce.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace tesla {
namespace {

TEST(Pkce, ChallengeIsTheRfc7636S256Value) {
  // RFC 7636, appendix B.
  EXPECT_EQ(pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, Base64UrlHasNoPadding) {
  EXPECT_EQ(base64Url(""), "");
  EXPECT_EQ(base64Url("f"), "Zg");
  EXPECT_EQ(base64Url("fo"), "Zm8");
  EXPECT_EQ(base64Url("foo"), "Zm9v");
  // These 24 bits split into 62, 63, 63, 62, the two digits in which base64url differs from
  // base64.
  EXPECT_EQ(base64Url("\xfb\xff\xfe"), "-__-");
}

TEST(Pkce, VerifiersAreFreshAlphanumericAndMatchTheirChallenge) {
  auto a = newPkce();
  auto b = newPkce();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->verifier.size(), 86u);
  EXPECT_TRUE(std::ranges::all_of(a->verifier, [](unsigned char c) { return std::isalnum(c); }));
  EXPECT_NE(a->verifier, b->verifier);
  EXPECT_EQ(a->challenge, pkceChallenge(a->verifier));
  // A SHA-256 digest of 32 bytes takes 43 characters without padding.
  EXPECT_EQ(a->challenge.size(), 43u);
}

}  // namespace
}  // namespace tesla
