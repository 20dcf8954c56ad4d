#include <gtest/gtest.h>

#include "tesla/curl_transport.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Before any test starts a thread, as the bot's main does.
  if (auto init = tesla::globalInit(); !init) {
    fprintf(stderr, "%s\n", init.error().message.c_str());
    return 1;
  }
  return RUN_ALL_TESTS();
}
