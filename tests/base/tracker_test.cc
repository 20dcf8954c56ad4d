/*
 * Checks the form and the uniqueness of newTracker's identifiers.
 */
#include "base/tracker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace base {
namespace {

TEST(NewTracker, IsCanonicalLowerCaseVersion4Uuid) {
  for (int i = 0; i < 100; ++i) {
    // The fixed 4 is the version digit, and 8, 9, a or b carries the variant bits.
    EXPECT_THAT(newTracker(),
                ::testing::MatchesRegex(
                    "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  }
}

TEST(NewTracker, ThousandAreDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) seen.insert(newTracker());
  // A set drops duplicates, so one repeat would lower the size.
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace base
