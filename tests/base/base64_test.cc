// Base64 in both of RFC 4648's alphabets, and the decoder's refusals.
#include "base/base64.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64, EncodesAndDecodes) {
  // The last two rows use alphabet values 63 and 62, where the alphabets differ: / and + against _
  // and -.
  const struct {
    std::string bytes;
    const char* standard;
    const char* url;
  } cases[] = {{"", "", ""},
               {"f", "Zg==", "Zg"},
               {"fo", "Zm8=", "Zm8"},
               {"foo", "Zm9v", "Zm9v"},
               {"\xff\xfe", "//4=", "__4"},
               {"\xfb\xef\xbe", "++++", "----"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base::base64Encode(c.bytes), c.standard);
    EXPECT_EQ(base::base64UrlEncode(c.bytes), c.url);
    EXPECT_EQ(base::base64Decode(c.standard), c.bytes);
  }
  EXPECT_EQ(base::base64Decode("Zm8"), "fo");  // unpadded is fine too
}

TEST(Base64, RefusesWhatNoEncodingGives) {
  // Zh== and Zm9= leave bits set past the last whole byte: h is 33, 100001 in binary, and a single
  // byte needs its low four bits zero.
  for (const char* bad :
       {"Z", "Zg=", "Zm9v=", "Zg==Zg==", "Zh==", "Zm9=", "Zm-v", "Zm9v\n", "====", "__4="}) {
    EXPECT_FALSE(base::base64Decode(bad)) << bad;
  }
}

}  // namespace
