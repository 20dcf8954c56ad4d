/*
 * Installs the tally before RUN_ALL_TESTS(), which tears down just the environments registered by
 * then.
 */
#include <gtest/gtest.h>

#include "matrix.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  faults::installTally();
  return RUN_ALL_TESTS();
}
